// Key names, as a table of codes.
#include <string>

#include <gtest/gtest.h>

#include "bindtab/key_name.h"

namespace {

TEST(bindtab_key_name, names_each_kind_of_code)
{
    struct {
        std::uint64_t code;
        const char *name;
    } cases[] = {
        {0, "C-@"},     {1, "C-A"},       {26, "C-Z"},      {27, "ESC"},     {28, "C-\\"},
        {29, "C-]"},    {31, "C-_"},      {32, " "},        {33, "!"},       {65, "A"},
        {97, "a"},      {126, "~"},       {127, "^?"},      {128, "M-C-@"},  {129, "M-C-A"},
        {155, "M-ESC"}, {159, "M-C-_"},   {160, "M- "},     {225, "M-a"},    {254, "M-~"},
        {255, "M-^?"},  {256, "#256"},    {1000, "#1000"},  {65536, "#65536"},
        {18446744073709551615u, "#18446744073709551615"},
    };
    for (const auto &c : cases) {
        char name[KEY_NAME_SIZE];
        std::size_t length = key_name(c.code, name);
        EXPECT_EQ(std::string(name, length), c.name) << "code " << c.code;
        EXPECT_EQ(name[length], '\0') << "code " << c.code;
    }
}

}  // namespace
