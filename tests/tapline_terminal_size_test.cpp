// TAPLINE_OPEN_TERMINAL: the window asked for, each form refused, and the setting taken out of
// the environment either way.
#include "protocol/terminal_size.h"
#include "tapline/terminal_size_setting.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// Two tables drive two parameterised tests. The first hands each text straight to
// parse_terminal_size and checks the return value, errno and both outputs. The second sets or
// unsets the variable in the test's own environment, calls take_terminal_size_setting in this
// process, and compares the answer, the window and the text written to standard error, which
// caught_error collects. That second test changes the environment and descriptor 2, which the
// whole process shares.
struct size_case : named_case {
    const char *text;
    bool accepted;
    int columns;
    int rows;
};

using TaplineTerminalSize = case_test<size_case>;

TEST_P(TaplineTerminalSize, ReadsTheWindowOrRefusesTheText)
{
    // No accepted size is negative, so a refused text that still wrote to an output would show.
    int columns = -7;
    int rows = -7;
    // Cleared so that an EINVAL left by an earlier call cannot pass for this one's.
    errno = 0;
    int got = parse_terminal_size(GetParam().text, &columns, &rows);
    if (!GetParam().accepted) {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(columns, -7);
        EXPECT_EQ(rows, -7);
        return;
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(columns, GetParam().columns);
    EXPECT_EQ(rows, GetParam().rows);
}

// In refused entries the two numbers are never compared. The limit is tried from both sides, 65535
// taken and 65536 refused, and the twenty nines exceed even 64 bits, which would catch a number
// that wraps.
const size_case sizes[] = {
    {"Usual", "80x24", true, 80, 24},
    {"Smallest", "1x1", true, 1, 1},
    {"Largest", "65535x65535", true, 65535, 65535},
    {"LeadingZeros", "0080x024", true, 80, 24},
    {"Empty", "", false, 0, 0},
    {"SeparatorAlone", "x", false, 0, 0},
    {"NoRows", "80", false, 0, 0},
    {"EmptyRows", "80x", false, 0, 0},
    {"EmptyColumns", "x24", false, 0, 0},
    {"NoColumns", "0x24", false, 0, 0},
    {"ZeroRows", "80x0", false, 0, 0},
    {"ColumnsTooMany", "65536x1", false, 0, 0},
    {"RowsTooMany", "1x65536", false, 0, 0},
    {"FarTooMany", "99999999999999999999x1", false, 0, 0},
    {"CapitalSeparator", "80X24", false, 0, 0},
    {"OtherSeparator", "80,24", false, 0, 0},
    {"LeadingSpace", " 80x24", false, 0, 0},
    {"TrailingSpace", "80x24 ", false, 0, 0},
    {"TrailingNewline", "80x24\n", false, 0, 0},
    {"Sign", "+80x24", false, 0, 0},
    {"Negative", "-1x24", false, 0, 0},
    {"ThreeSides", "80x24x1", false, 0, 0},
};

INSTANTIATE_CASES(Texts, TaplineTerminalSize, sizes);

// Standard error caught in a memory file for one call, so that a message shows whatever the
// runner has made of descriptors 1 and 2.
std::string caught_error(const std::function<void()> &call)
{
    int saved = dup(STDERR_FILENO);
    int caught = memory_file();
    // EXPECT, since a fatal ASSERT needs a function returning void.
    EXPECT_NE(saved, -1);
    EXPECT_EQ(dup2(caught, STDERR_FILENO), STDERR_FILENO);
    call();
    // Put back before the text is read: otherwise all later errors of the process would land in
    // the memory file.
    EXPECT_EQ(dup2(saved, STDERR_FILENO), STDERR_FILENO);
    close(saved);
    std::string text = file_contents(caught);
    close(caught);
    return text;
}

struct setting_case : named_case {
    const char *value; // nullptr: unset
    bool asked;
    int columns;
    int rows;
    std::string message;
};

using TaplineTerminalSizeSetting = case_test<setting_case>;

TEST_P(TaplineTerminalSizeSetting, IsTakenOutOfTheEnvironment)
{
    // The unset case removes the variable explicitly, so one inherited from the runner's
    // environment cannot change the result.
    if (GetParam().value != nullptr)
        ASSERT_EQ(setenv("TAPLINE_OPEN_TERMINAL", GetParam().value, 1), 0);
    else
        ASSERT_EQ(unsetenv("TAPLINE_OPEN_TERMINAL"), 0);
    int columns = 0;
    int rows = 0;
    bool asked = false;
    std::string said = caught_error([&] { asked = take_terminal_size_setting(&columns, &rows); });
    EXPECT_EQ(asked, GetParam().asked);
    if (asked) {
        EXPECT_EQ(columns, GetParam().columns);
        EXPECT_EQ(rows, GetParam().rows);
    }
    // The whole text is compared, so a message given twice, or one where none is due, fails.
    EXPECT_EQ(said, GetParam().message);
    EXPECT_EQ(std::getenv("TAPLINE_OPEN_TERMINAL"), nullptr);
}

const std::string REFUSED =
    "tapline: TAPLINE_OPEN_TERMINAL: COLUMNSxROWS, each a whole number from 1 to 65535, is "
    "allowed\n";

const setting_case settings[] = {
    {"Unset", nullptr, false, 0, 0, ""},
    {"Window", "132x43", true, 132, 43, ""},
    {"Refused", "132*43", false, 0, 0, REFUSED},
    {"Empty", "", false, 0, 0, REFUSED},
};

INSTANTIATE_CASES(Values, TaplineTerminalSizeSetting, settings);

} // namespace
