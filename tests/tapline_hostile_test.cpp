// tapline in a careless or hostile editor's hands: closed and non-blocking descriptors, an
// editor that goes away, signals sent to tapline, and what the child starts with.
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/helpers/tapline_pattern.h"
#include "tests/tapline_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

struct closed_case : named_case {
    std::vector<std::string> closed; // of 0, 1 and 2
};

using TaplineClosedDescriptors = case_test<closed_case>;

// A closed standard descriptor is not taken by the pipe: the child gets 0, 1 and 2 and
// nothing else, the stream (when 1 is open) carries all it wrote, and the run ends with the
// child's status. With 1 closed the records go nowhere.
TEST_P(TaplineClosedDescriptors, AreHeldOpenAndTheRunGoesOn)
{
    std::vector<std::string> steps;
    bool channel_open = true;
    bool errors_open = true;
    for (const std::string &fd : GetParam().closed) {
        steps.insert(steps.end(), {"close", fd});
        channel_open = channel_open && fd != "1";
        errors_open = errors_open && fd != "2";
    }
    tapline_options options;
    options.lead_in = lead_in_steps(steps);
    tapline_run run =
        run_tapline(child_steps({"fds", "stdin", "pattern", "5000", "exit", "7"}), options);
    EXPECT_EQ(run.status, 7);
    if (channel_open) {
        expect_normal_stream(run, 7);
        EXPECT_EQ(run.output(), "fds 0 1 2\n" + tapline_pattern(5000));
    } else {
        EXPECT_EQ(run.stream, "");
    }
    if (errors_open) {
        EXPECT_EQ(run.errors, "");
    }
}

const closed_case closed_cases[] = {
    {"Input", {"0"}},
    {"Output", {"1"}},
    {"Errors", {"2"}},
    {"InputAndOutput", {"0", "1"}},
    {"InputAndErrors", {"0", "2"}},
    {"OutputAndErrors", {"1", "2"}},
    {"All", {"0", "1", "2"}},
};

INSTANTIATE_CASES(Closed, TaplineClosedDescriptors, closed_cases);

struct slow_channel_case : named_case {
    channel_kind channel;
};

using TaplineSlowChannel = case_test<slow_channel_case>;

// The editor reads a small non-blocking channel slowly, so it is often full: every record
// still arrives whole, in order, and the exit record last.
TEST_P(TaplineSlowChannel, LosesNoRecord)
{
    constexpr size_t size = 12000;
    tapline_options options;
    options.channel = GetParam().channel;
    options.read_pause_ms = 150;
    tapline_run run = run_tapline(child_steps({"pattern", std::to_string(size)}), options);
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), tapline_pattern(size));
    EXPECT_EQ(run.records.size(), 2 + (size + 511) / 512);
}

const slow_channel_case slow_channels[] = {
    {"NonBlockingPipe", CHANNEL_NONBLOCKING_PIPE},
    {"NonBlockingSocket", CHANNEL_NONBLOCKING_SOCKET},
};

INSTANTIATE_CASES(Channels, TaplineSlowChannel, slow_channels);

// With 2>&1 the channel carries the error record and nothing after it.
TEST(TaplineHostile, FailedStartWithErrorsOnTheChannelGivesTheRecordAlone)
{
    tapline_options options;
    options.errors_on_channel = true;
    tapline_run run = run_tapline({"x", "/nonexistent/tapline-test-program"}, options);
    ASSERT_EQ(run.reader_error, "");
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0].kind, TAP_ERROR);
    EXPECT_EQ(run.records[0].data, SPAWN_FAILED);
    EXPECT_EQ(run.stream.size(), 4 + SPAWN_FAILED.size());
    EXPECT_EQ(run.status, 254);
}

// An editor gone before the start fails: tapline ends as for any lost stream, and the
// reason still reaches standard error, the one place left to show it.
TEST(TaplineHostile, FailedStartWithTheEditorGoneStillGivesTheReason)
{
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    int input = input_holding("");
    const std::string missing = "/nonexistent/tapline-test-program";
    program_run run = run_program({TAPLINE_PATH, "x", missing}, input, ends[1]);
    close(ends[1]);
    close(input);
    EXPECT_EQ(run.status, STATUS_STREAM_LOST);
    EXPECT_EQ(run.err, SPAWN_FAILED + "tapline: " + missing + ": " + std::strerror(ENOENT) + "\n");
}

struct editor_gone_case : named_case {
    std::vector<std::string> lead_in; // what the editor left set
    std::vector<std::string> child;
    channel_kind channel;
    std::string errors;
};

// tapline is this process's child; once it has gone, its child is too, so this process
// takes in the orphan to learn how it ended.
class TaplineEditorGone : public case_test<editor_gone_case> {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Whatever the child does and whatever the editor left SIGPIPE at, the child is hung up and
// tapline ends at once with 141.
TEST_P(TaplineEditorGone, HangsUpTheChildAndEndsWith141)
{
    tapline_options options;
    options.lead_in = lead_in_steps(GetParam().lead_in);
    options.channel = GetParam().channel;
    live_program tapline;
    start_tapline(&tapline, child_steps(GetParam().child), options);
    if (GetParam().channel != CHANNEL_FULL_DEVICE) {
        ASSERT_TRUE(read_until_output(&tapline, "up\n"));
        drop_channel(&tapline);
    }
    tapline_run run = finish_tapline(&tapline);
    EXPECT_EQ(run.status, STATUS_STREAM_LOST);
    EXPECT_EQ(run.errors, GetParam().errors);
    EXPECT_EQ(wait_program(-1), STATUS_SIGNAL_BASE + SIGHUP);
}

const std::vector<std::string> CHATTY = {"out", "up\n", "flood"};
const std::vector<std::string> QUIET = {"out", "up\n", "sleep", "30000"};

const editor_gone_case editor_gone_cases[] = {
    {"ChattyChildSigpipeDefault", {}, CHATTY, CHANNEL_PIPE, ""},
    {"ChattyChildSigpipeIgnored", {"ignore", "13"}, CHATTY, CHANNEL_PIPE, ""},
    {"QuietChildSigpipeDefault", {}, QUIET, CHANNEL_PIPE, ""},
    {"QuietChildSigpipeIgnored", {"ignore", "13"}, QUIET, CHANNEL_PIPE, ""},
    {"QuietChildOnASocket", {}, QUIET, CHANNEL_NONBLOCKING_SOCKET, ""},
    // Not a reader gone but a channel that takes nothing: the error is named.
    {"ChannelFull",
     {},
     QUIET,
     CHANNEL_FULL_DEVICE,
     "tapline: write error: No space left on device\n"},
};

INSTANTIATE_CASES(Editors, TaplineEditorGone, editor_gone_cases);

struct passed_signal_case : named_case {
    int signal_number;
};

using TaplinePassedSignal = case_test<passed_signal_case>;

// A signal sent to tapline reaches the child; the relay goes on, and the child's end by it
// is the exit record's status and tapline's.
TEST_P(TaplinePassedSignal, ReachesTheChildAndItsEndIsTheStatus)
{
    int signal_number = GetParam().signal_number;
    live_program tapline;
    start_tapline(&tapline, child_steps({"await-signal"}));
    ASSERT_TRUE(read_until_output(&tapline, "ready\n"));
    ASSERT_EQ(kill(tapline.pid, signal_number), 0);
    tapline_run run = finish_tapline(&tapline);
    expect_normal_stream(run, STATUS_SIGNAL_BASE + signal_number);
    EXPECT_EQ(run.output(), "ready\ngot " + std::to_string(signal_number) + "\n");
}

const passed_signal_case passed_signals[] = {
    {"Hangup", SIGHUP},     {"Interrupt", SIGINT}, {"Quit", SIGQUIT},
    {"Terminate", SIGTERM}, {"User1", SIGUSR1},    {"User2", SIGUSR2},
};

INSTANTIATE_CASES(Signals, TaplinePassedSignal, passed_signals);

// The signal is pending in tapline from its first instruction on, long before there is a
// child; it is passed on once the child runs.
TEST(TaplineHostile, SignalBeforeTheChildExistsReachesIt)
{
    tapline_options options;
    options.lead_in = lead_in_steps({"block", "10", "raise", "10"});
    tapline_run run = run_tapline(child_steps({"await-signal"}), options);
    expect_normal_stream(run, STATUS_SIGNAL_BASE + SIGUSR1);
    EXPECT_EQ(run.output(), "ready\ngot 10\n");
}

TEST(TaplineHostile, DescriptorsFromThreeUpDoNotReachTheChild)
{
    tapline_options options;
    options.lead_in = lead_in_steps({"open-fds", "3", "40", "open-fds", "251", "251"});
    tapline_run run = run_tapline(child_steps({"fds"}), options);
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), "fds 0 1 2\n");
}

// The signals between the last standard one and SIGRTMIN are the C library's own: no program
// sets them through it, and a sanitizer's runtime handles them for itself.
unsigned long long library_signal_bits()
{
    unsigned long long bits = 0;
    for (int signal_number = SIGSYS + 1; signal_number < SIGRTMIN; ++signal_number)
        bits |= 1ULL << (signal_number - 1);
    return bits;
}

// A SigBlk or SigIgn line of /proc/PID/status, without the C library's own signals.
unsigned long long signal_bits(const std::string &lines, const std::string &name)
{
    size_t at = lines.find(name + ":\t");
    if (at == std::string::npos)
        return ~0ULL;
    return std::stoull(lines.substr(at + name.size() + 2, 16), nullptr, 16) &
           ~library_signal_bits();
}

unsigned long long bits_of(std::initializer_list<int> signals)
{
    unsigned long long bits = 0;
    for (int signal_number : signals)
        bits |= 1ULL << (signal_number - 1);
    return bits;
}

// The lead-in reports on standard error what tapline starts with, the child on the
// stream what it started with.
tapline_run run_reporting_signals(const std::vector<std::string> &lead_in,
                                  const std::vector<std::string> &child)
{
    std::vector<std::string> steps = lead_in;
    steps.push_back("err-signals");
    tapline_options options;
    options.lead_in = lead_in_steps(steps);
    return run_tapline(child_steps(child), options);
}

// The kernel would reap the child unseen; tapline's wait sees its status all the same,
// and the child still starts with SIGCHLD ignored, as tapline was started.
TEST(TaplineHostile, SigchldIgnoredByTheEditorKeepsTheStatus)
{
    tapline_run run = run_reporting_signals({"ignore", "17"}, {"signals", "exit", "3"});
    expect_normal_stream(run, 3);
    unsigned long long started_ignoring = signal_bits(run.errors, "SigIgn");
    EXPECT_EQ(started_ignoring & bits_of({SIGCHLD}), bits_of({SIGCHLD})) << run.errors;
    EXPECT_EQ(signal_bits(run.output(), "SigIgn"), started_ignoring) << run.output();
    EXPECT_EQ(signal_bits(run.output(), "SigBlk"), signal_bits(run.errors, "SigBlk"));
}

struct start_signals_case : named_case {
    std::vector<std::string> lead_in;
    unsigned long long blocked; // what the lead-in set up, among what it reports
    unsigned long long ignored;
};

using TaplineChildSignals = case_test<start_signals_case>;

// tapline ignores SIGPIPE and holds back the passed-on signals for itself; the child gets
// the mask and the ignored set tapline was started with, no more and no less.
TEST_P(TaplineChildSignals, AreWhatTaplineWasStartedWith)
{
    tapline_run run = run_reporting_signals(GetParam().lead_in, {"signals"});
    expect_normal_stream(run, 0);
    EXPECT_EQ(signal_bits(run.errors, "SigBlk"), GetParam().blocked) << run.errors;
    EXPECT_EQ(signal_bits(run.errors, "SigIgn") & GetParam().ignored, GetParam().ignored)
        << run.errors;
    for (const char *line : {"SigBlk", "SigIgn"})
        EXPECT_EQ(signal_bits(run.output(), line), signal_bits(run.errors, line)) << run.output();
}

const start_signals_case start_signals_cases[] = {
    {"Defaults", {}, 0, 0},
    {"BlockedAndIgnored",
     {"block", "10", "block", "14", "block", "15", "ignore", "1", "ignore", "3", "ignore", "13"},
     bits_of({SIGUSR1, SIGALRM, SIGTERM}),
     bits_of({SIGHUP, SIGQUIT, SIGPIPE})},
};

INSTANTIATE_CASES(Starts, TaplineChildSignals, start_signals_cases);

} // namespace
