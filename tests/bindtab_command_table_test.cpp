// The command table against the editor's order, and find_command's prefix rule.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bindtab/command_table.h"
#include "tests/case_name.h"

namespace {

// The editor's count of commands, as docs/compatibility.md gives it.
constexpr std::size_t EDITOR_COMMANDS = 213;

// The count comes from walking to the first null name, so a row left nameless by mistake in the
// middle shows up as a short count, and a missing end row leaves the walk without a stop.
TEST(BindtabCommandTable, EndsAfter213RowsWithANamelessRow)
{
    std::size_t rows = 0;
    while (command_table[rows].name != nullptr)
        rows++;
    // Fatal on a mismatch: the checks below index up to row 213, which is only known to exist once
    // the count agrees.
    ASSERT_EQ(rows, EDITOR_COMMANDS);
    EXPECT_EQ(command_table[EDITOR_COMMANDS].kind, CMD_IS_COMMAND);
    EXPECT_EQ(command_table[EDITOR_COMMANDS].handler, nullptr);
    for (std::size_t row = 0; row < EDITOR_COMMANDS; row++) {
        // A bit test here, not equality, since editing commands and modes carry further bits in
        // the same kind.
        EXPECT_TRUE(command_table[row].kind & CMD_IS_COMMAND) << command_table[row].name;
        EXPECT_EQ(command_table[row].handler, nullptr) << command_table[row].name;
    }
}

// Rows whose place is easy to get wrong: out of alphabetical order, or next to a name they
// begin.
struct row_case : named_case {
    // Counted from 0, so the last of the 213 rows is 212.
    int row;
    const char *command;
};

using BindtabCommandRows = case_test<row_case>;

TEST_P(BindtabCommandRows, StandsAtTheEditorIndex)
{
    EXPECT_STREQ(command_table[GetParam().row].name, GetParam().command);
}

// Numbered names run in numeric order, not alphabetical: digit-1 to digit-9 take rows 54 to 62
// with digit-0 after them at 63, and select-buffer-10 stands at 179, nine rows after
// select-buffer-1 at 170.
const row_case row_cases[] = {
    {"FirstRow", 0, "add-lisp-special"},
    {"BindToKeyBeforeBindKeymap", 18, "bind-to-key"},
    {"BindKeymapAfterBindToKey", 19, "bind-keymap-to-key"},
    {"ProcessDbxOutputAmongTheDs", 37, "process-dbx-output"},
    {"DigitBeforeItsNumbers", 53, "digit"},
    {"DigitOne", 54, "digit-1"},
    {"DigitNine", 62, "digit-9"},
    {"DigitZeroAfterNine", 63, "digit-0"},
    {"ExitMern", 76, "exit-mern"},
    {"PauseMern", 132, "pause-mern"},
    {"SelectBuffer", 169, "select-buffer"},
    {"SelectBufferOne", 170, "select-buffer-1"},
    {"SelectBufferTen", 179, "select-buffer-10"},
    {"SetMark", 182, "set-mark"},
    {"Version", 201, "version"},
    {"Yank", 211, "yank"},
    {"LastRow", 212, "yank-pop"},
};

INSTANTIATE_CASES(Rows, BindtabCommandRows, row_cases);

struct mode_case : named_case {
    const char *command;
    unsigned kind;
};

using BindtabCommandModes = case_test<mode_case>;

TEST_P(BindtabCommandModes, KindCarriesTheModeInTheHighByte)
{
    int row = find_command(command_table, GetParam().command);
    // -1 means no row was found, and must not reach the index below.
    ASSERT_NE(row, -1);
    EXPECT_EQ(command_table[row].kind, GetParam().kind);
}

// The low byte is 0x09 for the first four modes and 0x11 for the other six. In the first group the
// high byte counts from 0 to 3; in the second each mode has a single bit of its own, from 0x01 to
// 0x20.
const mode_case mode_cases[] = {
    {"Fundamental", "fundamental-mode", 0x0009},
    {"Text", "text-mode", 0x0109},
    {"C", "c-mode", 0x0209},
    {"Lisp", "lisp-mode", 0x0309},
    {"AutoIndent", "auto-indent-mode", 0x0111},
    {"ShowMatch", "show-match-mode", 0x0211},
    {"AutoFill", "auto-fill-mode", 0x0411},
    {"OverWrite", "over-write-mode", 0x0811},
    {"WordAbbrev", "word-abbrev-mode", 0x1011},
    {"ReadOnly", "read-only-mode", 0x2011},
};

INSTANTIATE_CASES(Modes, BindtabCommandModes, mode_cases);

TEST(BindtabCommandTable, KindsMarkTheEditingCommands)
{
    int editing = 0;
    int plain = 0;
    for (std::size_t row = 0; row < COMMAND_COUNT; row++) {
        // Compares the whole kind, so a row with mode bits adds to neither count; that is why the
        // ten modes are subtracted below, leaving 162 plain commands.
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

// Holds only while a name that begins another stands before it: with yank-pop ahead of yank, the
// text "yank" would stop at the wrong row.
TEST(BindtabCommandTable, EveryFullNameFindsItsOwnRow)
{
    for (std::size_t row = 0; row < COMMAND_COUNT; row++)
        EXPECT_EQ(find_command(command_table, command_table[row].name), static_cast<int>(row))
            << command_table[row].name;
}

struct find_case : named_case {
    const char *text;
    int row;
};

using BindtabFindCommand = case_test<find_case>;

TEST_P(BindtabFindCommand, FindsTheFirstRowTheTextBegins)
{
    EXPECT_EQ(find_command(command_table, GetParam().text), GetParam().row);
}

// "digit-" passes over row 53, whose name is shorter than the text, and stops at digit-1 in row
// 54. Empty text yields -1 although it begins every name, and case counts.
const find_case find_cases[] = {
    {"BindFindsBindToKey", "bind", 18},
    {"ExecuteFindsExecuteNamedCommand", "execute", 73},
    {"DigitDashFindsDigitOne", "digit-", 54},
    {"DigitFindsItself", "digit", 53},
    {"SelectBufferOneNotTen", "select-buffer-1", 170},
    {"YFindsYank", "y", 211},
    {"Yank", "yank", 211},
    {"YankPop", "yank-pop", 212},
    {"ExitMern", "exit-mern", 76},
    {"PauseMern", "pause-mern", 132},
    {"AFindsTheFirstRow", "a", 0},
    {"WFindsWindowFind", "w", 204},
    {"EmptyTextFindsNothing", "", -1},
    {"UnboundIsNoCommand", "unbound", -1},
    {"CapitalFindsNothing", "Yank", -1},
    {"CapitalsFindNothing", "YANK", -1},
    {"LongerThanTheLastNameFindsNothing", "yank-pop-", -1},
    {"LongestName", "kill-to-beginning-of-sentence", 109},
    {"LongestNameAndOneMoreFindsNothing", "kill-to-beginning-of-sentence!", -1},
    {"DashFindsNothing", "-", -1},
    {"ZFindsNothing", "z", -1},
};

INSTANTIATE_CASES(Texts, BindtabFindCommand, find_cases);

} // namespace
