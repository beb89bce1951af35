// tapline run by hand with TAPLINE_TERMINAL, TAPLINE_KEEP_CR and the other switches: a standard
// input that is no terminal's master is a failed start, the program runs on the other side of one
// that is, and a value of any switch other than 1 is named and leaves the switch off.
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/tapline_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *TERMINAL = "TAPLINE_TERMINAL";
constexpr const char *KEEP_CR = "TAPLINE_KEEP_CR";
constexpr const char *FULL_STATUS = "TAPLINE_FULL_STATUS";
constexpr const char *SEPARATE_ERRORS = "TAPLINE_SEPARATE_ERRORS";
constexpr const char *JOB_EVENTS = "TAPLINE_JOB_EVENTS";
constexpr const char *END_LEFTOVERS = "TAPLINE_END_LEFTOVERS";
const std::string NOT_A_MASTER =
    "tapline: TAPLINE_TERMINAL: standard input is not a pseudo-terminal master\n";

tapline_options with_switch(const char *name, const char *value)
{
    tapline_options options;
    if (value == nullptr)
        options.lead_in = {"env", "-u", name};
    else
        options.lead_in = {"env", std::string(name) + "=" + value};
    return options;
}

// What stands on tapline's standard input, opened by the test, which keeps it.
struct refused_input_case : named_case {
    int (*open_input)(terminal_pair *terminal);
};

const refused_input_case REFUSED_INPUT_CASES[] = {
    {"APipe", [](terminal_pair *) { return make_pipe().read; }},
    {"TheNullDevice", [](terminal_pair *) { return open("/dev/null", O_RDONLY | O_CLOEXEC); }},
    {"ATerminalsOtherSide",
     [](terminal_pair *terminal) {
         *terminal = open_test_terminal();
         return open(terminal->slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
     }},
};

using TaplineTerminalRefused = case_test<refused_input_case>;

TEST_P(TaplineTerminalRefused, IsAFailedStartWithOneErrorRecord)
{
    terminal_pair terminal;
    int input = GetParam().open_input(&terminal);
    ASSERT_NE(input, -1) << std::strerror(errno);
    tapline_options options = with_switch(TERMINAL, "1");
    options.standard_input = input;
    tapline_run run = run_tapline(child_steps({"out", "never"}), options);
    close(input);
    if (terminal.master != -1)
        close(terminal.master);
    ASSERT_EQ(run.reader_error, "");
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0].kind, TAP_ERROR);
    EXPECT_EQ(run.records[0].data, SPAWN_FAILED);
    EXPECT_EQ(run.stream.size(), 4 + SPAWN_FAILED.size());
    EXPECT_EQ(run.errors, SPAWN_FAILED + NOT_A_MASTER);
    EXPECT_EQ(run.status, 254);
}

INSTANTIATE_CASES(Inputs, TaplineTerminalRefused, REFUSED_INPUT_CASES);

// A master the test opened, with the kernel's modes, so that each line ends in CR LF, whose CR
// tapline blanks: the program leads its session on the other side, in the foreground, with the
// window set on the master, and neither side among its descriptors.
TEST(TaplineTerminal, RunsTheProgramOnTheOtherSideOfTheMasterGiven)
{
    terminal_pair terminal = open_test_terminal();
    ASSERT_FALSE(terminal.slave.empty());
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    ASSERT_EQ(ioctl(terminal.master, TIOCSWINSZ, &size), 0);
    tapline_options options = with_switch(TERMINAL, "1");
    options.standard_input = terminal.master;
    tapline_run run = run_tapline(
        child_steps({"job", "on-terminal", "fds", "exec", "/bin/sh", "-c", "stty size; tty"}),
        options);
    close(terminal.master);
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), "leader \nterminals 0 1 2, foreground \nfds 0 1 2 \n30 100 \n" +
                                terminal.slave + " \n");
    EXPECT_EQ(run.errors, "");
}

struct terminal_pace_case : named_case {
    const char *pace; // TAPLINE_POLL_MS
};

const terminal_pace_case TERMINAL_PACES[] = {{"NoFixedPace", "0"}, {"DesignedPace", "75"}};

using TaplineTerminalReopened = case_test<terminal_pace_case>;

// The program lets go of every descriptor of its terminal and later opens it again by name, as
// a daemon's helper or a password prompt does: what it writes then still comes out, and the
// exit record follows.
TEST_P(TaplineTerminalReopened, SendsWhatComesAfterTheTerminalIsOpenedAgain)
{
    terminal_pair terminal = open_test_terminal();
    ASSERT_FALSE(terminal.slave.empty());
    tapline_options options;
    options.lead_in = {"env", std::string(TERMINAL) + "=1",
                       std::string("TAPLINE_POLL_MS=") + GetParam().pace};
    options.standard_input = terminal.master;
    tapline_run run =
        run_tapline({"x", "sh", "-c",
                     "exec >/dev/null 2>&1 </dev/null; sleep 0.2; echo back >/dev/tty; exit 3"},
                    options);
    close(terminal.master);
    expect_normal_stream(run, 3);
    EXPECT_EQ(run.output(), "back \n");
}

INSTANTIATE_CASES(Paces, TaplineTerminalReopened, TERMINAL_PACES);

// A process the program left behind writes on the terminal more often than the pace looks,
// yet slower than the relay sends, and ignores the hang-up: as on a pipe, the exit record
// follows what the program wrote, not the 64 KiB the kernel may hold between the two sides,
// which would have the output pass 68 KiB. The writer stops once the test closes the master.
TEST(TaplineTerminal, ABackgroundWriterDoesNotHoldTheExitRecordBack)
{
    terminal_pair terminal = open_test_terminal();
    ASSERT_FALSE(terminal.slave.empty());
    tapline_options options;
    options.lead_in = {"env", std::string(TERMINAL) + "=1", "TAPLINE_POLL_MS=5"};
    options.standard_input = terminal.master;
    tapline_run run = run_tapline({"x", "sh", "-c",
                                   "(trap '' HUP; while printf '%099d\\n' 0; do sleep 0.002; "
                                   "done) & sleep 0.05; exit 5"},
                                  options);
    close(terminal.master);
    expect_normal_stream(run, 5);
    EXPECT_LT(run.output().size(), 40000u);
}

struct switch_case : named_case {
    const char *variable;
    const char *value; // nullptr: unset
    std::string output;
    bool allowed;
};

const switch_case SWITCH_CASES[] = {
    {"KeepCrUnset", KEEP_CR, nullptr, "x y\n", true},
    {"KeepCrOne", KEEP_CR, "1", "x\ry\n", true},
    {"KeepCrZero", KEEP_CR, "0", "x y\n", false},
    {"KeepCrEmpty", KEEP_CR, "", "x y\n", false},
    {"KeepCrYes", KEEP_CR, "yes", "x y\n", false},
    {"KeepCrLeadingZero", KEEP_CR, "01", "x y\n", false},
    {"KeepCrTrailingSpace", KEEP_CR, "1 ", "x y\n", false},
    {"TerminalUnset", TERMINAL, nullptr, "x y\n", true},
    {"TerminalZero", TERMINAL, "0", "x y\n", false},
    {"TerminalEmpty", TERMINAL, "", "x y\n", false},
    {"TerminalYes", TERMINAL, "yes", "x y\n", false},
    {"FullStatusZero", FULL_STATUS, "0", "x y\n", false},
    {"FullStatusYes", FULL_STATUS, "yes", "x y\n", false},
    {"SeparateErrorsZero", SEPARATE_ERRORS, "0", "x y\n", false},
    {"SeparateErrorsEmpty", SEPARATE_ERRORS, "", "x y\n", false},
    {"JobEventsZero", JOB_EVENTS, "0", "x y\n", false},
    {"JobEventsTrailingSpace", JOB_EVENTS, "1 ", "x y\n", false},
    {"EndLeftoversUnset", END_LEFTOVERS, nullptr, "x y\n", true},
    {"EndLeftoversOne", END_LEFTOVERS, "1", "x y\n", true},
    {"EndLeftoversZero", END_LEFTOVERS, "0", "x y\n", false},
    {"EndLeftoversYes", END_LEFTOVERS, "yes", "x y\n", false},
};

using TaplineSwitchSetting = case_test<switch_case>;

// A value not allowed is named, once, and the run goes on as if the switch were unset: on
// pipes, carriage returns blanked.
TEST_P(TaplineSwitchSetting, NamesAValueNotAllowedAndLeavesTheSwitchOff)
{
    const switch_case &c = GetParam();
    tapline_run run = run_tapline({"x", "printf", "x\\ry\\n"}, with_switch(c.variable, c.value));
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), c.output);
    EXPECT_EQ(run.errors,
              c.allowed ? "" : "tapline: " + std::string(c.variable) + ": " + SWITCH_ALLOWED);
}

// The switch, good or bad, is tapline's: the program's environment does not hold it.
TEST_P(TaplineSwitchSetting, ProgramNeverSeesTheVariable)
{
    const switch_case &c = GetParam();
    tapline_run run = run_tapline({"x", "env", "-0"}, with_switch(c.variable, c.value));
    expect_normal_stream(run, 0);
    const std::string nul(1, '\0');
    EXPECT_EQ((nul + run.output()).find(nul + c.variable + "="), std::string::npos);
}

INSTANTIATE_CASES(Values, TaplineSwitchSetting, SWITCH_CASES);

} // namespace
