// tapline at the pace an editor asks for in TAPLINE_POLL_MS: each value allowed or not, the
// whole stream at the fastest pace, the program's environment without the variable, and an
// editor that goes away from a quiet program. No test looks at a clock: a pace is the bench's.
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/helpers/tapline_pattern.h"
#include "tests/tapline_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <vector>

extern char **environ;

namespace {

constexpr const char *VARIABLE = "TAPLINE_POLL_MS";
constexpr int STATUS_HUNG_UP = STATUS_SIGNAL_BASE + SIGHUP;

// The server started through env(1), with the variable set to `value`, or taken out of the
// environment when `value` is null.
std::vector<std::string> pace_wrapper(const char *value)
{
    if (value == nullptr)
        return {"env", "-u", VARIABLE};
    return {"env", std::string(VARIABLE) + "=" + value};
}

server_options at_pace(const char *value)
{
    server_options options;
    options.wrapper = pace_wrapper(value);
    return options;
}

std::vector<std::string> sorted_entries(std::vector<std::string> entries)
{
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<std::string> split_at_nul(const std::string &text)
{
    std::vector<std::string> entries;
    std::size_t from = 0;
    for (std::size_t nul; (nul = text.find('\0', from)) != std::string::npos; from = nul + 1)
        entries.push_back(text.substr(from, nul - from));
    return entries;
}

// What the program should see: this process's environment, without the variable.
std::vector<std::string> environment_without_variable()
{
    std::string prefix = std::string(VARIABLE) + "=";
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            entries.push_back(*entry);
    }
    return entries;
}

struct poll_case : named_case {
    const char *value; // nullptr: unset
    bool allowed;
};

using TaplinePollSetting = case_test<poll_case>;

// Whatever the value, the run goes on with a whole stream; one not allowed is named, once.
TEST_P(TaplinePollSetting, NamesAValueNotAllowedAndTheStreamIsWhole)
{
    server_run run =
        run_server(child_steps({"pattern", "1500", "exit", "3"}), at_pace(GetParam().value));
    expect_normal_stream(run, 3);
    EXPECT_EQ(run.output(), tapline_pattern(1500));
    EXPECT_EQ(run.errors, GetParam().allowed ? "" : "tapline: TAPLINE_POLL_MS: " + POLL_ALLOWED);
}

// The program gets the editor's environment exactly: the variable, good or bad, is tapline's.
TEST_P(TaplinePollSetting, ProgramNeverSeesTheVariable)
{
    server_run run = run_server({"x", "env", "-0"}, at_pace(GetParam().value));
    expect_normal_stream(run, 0);
    EXPECT_EQ(sorted_entries(split_at_nul(run.output())),
              sorted_entries(environment_without_variable()));
}

const poll_case poll_cases[] = {
    {"Unset", nullptr, true},
    {"Zero", "0", true},
    {"One", "1", true},
    {"SeventyFive", "75", true},
    {"LeadingZero", "075", true},
    {"Empty", "", false},
    {"Letters", "fast", false},
    {"MinusOne", "-1", false},
    {"SeventySix", "76", false},
    {"PastAnyInteger", "99999999999999999999999", false},
    {"TrailingLetter", "5x", false},
    {"LeadingSpace", " 5", false},
    {"PlusSign", "+5", false},
};

INSTANTIATE_CASES(Values, TaplinePollSetting, poll_cases);

// With standard error the channel, the message would break the stream: nothing is written.
TEST(TaplinePace, ValueNotAllowedSaysNothingOnTheChannel)
{
    server_options options = at_pace("slow");
    options.errors_on_channel = true;
    server_run run = run_server(child_steps({"out", "only this"}), options);
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), "only this");
}

struct fast_case : named_case {
    channel_kind channel;
    std::vector<std::string> steps;
    std::size_t size; // of the pattern the child writes
    int status;
};

using TaplineNoFixedPace = case_test<fast_case>;

// With no sleep between looks, every block still goes out once, whole and in order, at most
// 512 bytes to a record, and the exit record comes after the last of them.
TEST_P(TaplineNoFixedPace, EveryByteAndTheExitRecordArriveInOrder)
{
    const fast_case &c = GetParam();
    std::vector<std::string> steps = {"pattern", std::to_string(c.size)};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    server_options options = at_pace("0");
    options.channel = c.channel;
    server_run run = run_server(child_steps(steps), options);
    expect_normal_stream(run, c.status);
    EXPECT_EQ(run.output(), tapline_pattern(c.size));
    EXPECT_EQ(run.errors, "");
}

const fast_case fast_cases[] = {
    {"OneMegabyteThenEnds", CHANNEL_PIPE, {"exit", "9"}, 1 << 20, 9},
    {"OneByteThenEnds", CHANNEL_PIPE, {}, 1, 0},
    {"OverASmallSocket", CHANNEL_NONBLOCKING_SOCKET, {}, 200000, 0},
    {"ThenKilled", CHANNEL_PIPE, {"kill", "15"}, 5000, 128 + SIGTERM},
};

INSTANTIATE_CASES(Children, TaplineNoFixedPace, fast_cases);

// The server is this process's child; once it has gone, its child is too, so this process
// takes in the orphan to learn how it ended.
class TaplineNoFixedPaceEditorGone : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// A quiet program posts no news, yet the editor's going is seen, as at the designed pace: the
// program is hung up and the server ends with 141, long before the program's own end.
TEST_F(TaplineNoFixedPaceEditorGone, HangsUpAQuietChild)
{
    live_program server;
    start_server(&server, child_steps({"out", "up\n", "sleep", "30000"}), at_pace("0"));
    ASSERT_TRUE(read_until_output(&server, "up\n"));
    drop_channel(&server);
    server_run run = finish_server(&server);
    EXPECT_EQ(run.status, STATUS_STREAM_LOST);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(wait_program(-1), STATUS_HUNG_UP);
}

} // namespace
