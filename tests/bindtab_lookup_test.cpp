// The indexed lookup must give the table walk's answer for every text, not just the names.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bindtab/command_lookup.h"
#include "bindtab/command_table.h"

namespace {

void expect_walk_answer(const std::string &text)
{
    ASSERT_EQ(std::strlen(text.c_str()), text.size()) << "the walk sees only up to a NUL";
    EXPECT_EQ(lookup_command(text.data(), text.size()), find_command(command_table, text.c_str()))
        << '"' << text << '"';
}

TEST(BindtabLookup, EveryPrefixOfEveryName)
{
    for (std::size_t row = 0; row < COMMAND_COUNT; row++) {
        std::string name = command_table[row].name;
        for (std::size_t size = 0; size <= name.size(); size++)
            expect_walk_answer(name.substr(0, size));
    }
}

TEST(BindtabLookup, EveryNameWithOneByteMoreOrOneByteChanged)
{
    for (std::size_t row = 0; row < COMMAND_COUNT; row++) {
        std::string name = command_table[row].name;
        for (int byte = 1; byte < 256; byte++) {
            expect_walk_answer(name + static_cast<char>(byte));
            std::string changed = name;
            changed[name.size() / 2] = static_cast<char>(byte);
            expect_walk_answer(changed);
        }
    }
}

TEST(BindtabLookup, EveryTextOfOneOrTwoBytes)
{
    for (int first = 1; first < 256; first++) {
        expect_walk_answer(std::string(1, static_cast<char>(first)));
        for (int second = 1; second < 256; second++)
            expect_walk_answer(std::string{static_cast<char>(first), static_cast<char>(second)});
    }
}

TEST(BindtabLookup, TextsThatBeginNoName)
{
    for (const char *text :
         {"Yank", "unbound", "kill-to-beginning-of-sentence-and-more",
          "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})
        expect_walk_answer(text);
}

// A NUL inside the text is a byte like any other: no name holds one, so nothing matches, where
// the walk over a NUL-terminated text would have stopped at it.
TEST(BindtabLookup, ANulByteMatchesNothing)
{
    EXPECT_EQ(lookup_command("yank\0", 5), -1);
    EXPECT_EQ(lookup_command("ya\0nk", 5), -1);
    EXPECT_EQ(lookup_command("\0", 1), -1);
    EXPECT_EQ(lookup_command("yank", 4), 211);
}

} // namespace
