// Key names, as a table of codes.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "bindtab/key_name.h"
#include "tests/case_name.h"

namespace {

struct key_case : named_case {
    // 64 bits wide, because codes past the 256 keys are named as well, by number.
    std::uint64_t code;
    const char *key;
};

using BindtabKeyName = case_test<key_case>;

TEST_P(BindtabKeyName, NamesTheCode)
{
    // The largest code needs 22 bytes: the #, 20 digits and the closing NUL.
    char name[KEY_NAME_SIZE];
    std::size_t length = key_name(GetParam().code, name);
    // The returned length leaves out the NUL, which is checked separately.
    EXPECT_EQ(std::string(name, length), GetParam().key);
    EXPECT_EQ(name[length], '\0');
}

// A control code is named by the character 64 above it, so 1 gives C-A, with ESC for 27 as the
// exception. From 128 to 255 the name is M- and that of the code less 128: 155 is 128 + 27, so
// M-ESC.
const key_case key_cases[] = {
    {"ControlAt", 0, "C-@"},
    {"ControlA", 1, "C-A"},
    {"ControlZ", 26, "C-Z"},
    {"Escape", 27, "ESC"},
    {"ControlBackslash", 28, "C-\\"},
    {"ControlBracket", 29, "C-]"},
    {"ControlUnderscore", 31, "C-_"},
    {"Space", 32, " "},
    {"Exclamation", 33, "!"},
    {"CapitalA", 65, "A"},
    {"SmallA", 97, "a"},
    {"Tilde", 126, "~"},
    {"Delete", 127, "^?"},
    {"MetaControlAt", 128, "M-C-@"},
    {"MetaControlA", 129, "M-C-A"},
    {"MetaEscape", 155, "M-ESC"},
    {"MetaControlUnderscore", 159, "M-C-_"},
    {"MetaSpace", 160, "M- "},
    {"MetaSmallA", 225, "M-a"},
    {"MetaTilde", 254, "M-~"},
    {"MetaDelete", 255, "M-^?"},
    {"FirstPastTheKeys", 256, "#256"},
    {"Thousand", 1000, "#1000"},
    {"PastSixteenBits", 65536, "#65536"},
    {"Largest", 18446744073709551615u, "#18446744073709551615"},
};

INSTANTIATE_CASES(Codes, BindtabKeyName, key_cases);

} // namespace
