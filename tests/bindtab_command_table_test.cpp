// The command table against the editor's order, and find_command's prefix rule.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bindtab/command_table.h"

namespace {

TEST(bindtab_command_table, ends_after_213_rows_with_a_nameless_row)
{
    std::size_t rows = 0;
    while (command_table[rows].name != nullptr)
        rows++;
    EXPECT_EQ(rows, COMMAND_COUNT);
    EXPECT_EQ(command_table[COMMAND_COUNT].kind, CMD_IS_COMMAND);
    EXPECT_EQ(command_table[COMMAND_COUNT].handler, nullptr);
    for (std::size_t row = 0; row < COMMAND_COUNT; row++) {
        EXPECT_TRUE(command_table[row].kind & CMD_IS_COMMAND) << command_table[row].name;
        EXPECT_EQ(command_table[row].handler, nullptr) << command_table[row].name;
    }
}

// Rows whose place is easy to get wrong: out of alphabetical order, or next to a name they
// begin.
TEST(bindtab_command_table, rows_stand_at_the_editor_indexes)
{
    struct {
        int row;
        const char *name;
    } cases[] = {
        {0, "add-lisp-special"},   {18, "bind-to-key"},        {19, "bind-keymap-to-key"},
        {37, "process-dbx-output"}, {53, "digit"},             {54, "digit-1"},
        {62, "digit-9"},           {63, "digit-0"},            {76, "exit-mern"},
        {132, "pause-mern"},       {169, "select-buffer"},     {170, "select-buffer-1"},
        {179, "select-buffer-10"}, {182, "set-mark"},          {201, "version"},
        {211, "yank"},             {212, "yank-pop"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(command_table[c.row].name, c.name) << "row " << c.row;
}

TEST(bindtab_command_table, kinds_mark_the_editing_and_mode_commands)
{
    struct {
        const char *name;
        unsigned kind;
    } modes[] = {
        {"fundamental-mode", 0x0009}, {"text-mode", 0x0109},        {"c-mode", 0x0209},
        {"lisp-mode", 0x0309},        {"auto-indent-mode", 0x0111}, {"show-match-mode", 0x0211},
        {"auto-fill-mode", 0x0411},   {"over-write-mode", 0x0811},  {"word-abbrev-mode", 0x1011},
        {"read-only-mode", 0x2011},
    };
    for (const auto &m : modes) {
        int row = find_command(command_table, m.name);
        ASSERT_NE(row, -1) << m.name;
        EXPECT_EQ(command_table[row].kind, m.kind) << m.name;
    }
    int editing = 0;
    int plain = 0;
    for (std::size_t row = 0; row < COMMAND_COUNT; row++) {
        editing += command_table[row].kind == (CMD_IS_COMMAND | CMD_EDITS_TEXT);
        plain += command_table[row].kind == CMD_IS_COMMAND;
    }
    EXPECT_EQ(editing, 41);
    EXPECT_EQ(plain, 213 - 41 - 10);
    for (const char *name : {"yank", "self-insert", "newline", "kill-region", "transpose-lines"})
        EXPECT_EQ(command_table[find_command(command_table, name)].kind,
                  CMD_IS_COMMAND | CMD_EDITS_TEXT)
            << name;
}

TEST(bindtab_command_table, every_full_name_finds_its_own_row)
{
    for (std::size_t row = 0; row < COMMAND_COUNT; row++)
        EXPECT_EQ(find_command(command_table, command_table[row].name), static_cast<int>(row))
            << command_table[row].name;
}

TEST(bindtab_command_table, a_name_finds_the_first_row_it_begins)
{
    struct {
        const char *name;
        int row;
    } cases[] = {
        {"bind", 18},         {"execute", 73},   {"digit-", 54},      {"digit", 53},
        {"select-buffer-1", 170}, {"y", 211},    {"yank", 211},       {"yank-pop", 212},
        {"exit-mern", 76},    {"pause-mern", 132}, {"a", 0},          {"w", 204},
        {"", -1},             {"unbound", -1},   {"Yank", -1},        {"YANK", -1},
        {"yank-pop-", -1},    {"kill-to-beginning-of-sentence", 109},
        {"kill-to-beginning-of-sentence!", -1},  {"-", -1},           {"z", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(find_command(command_table, c.name), c.row) << '"' << c.name << '"';
}

}  // namespace
