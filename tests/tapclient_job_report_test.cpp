// What a host of long-lived jobs learns through a session: how the program ended, from its wait
// status; its standard error apart, whole and in order; and each time it was stopped or
// continued, by whom ever.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

namespace {

constexpr int POLL_STEP_MS = 1000;
constexpr char CORE_PATTERN[] = "/proc/sys/kernel/core_pattern";
constexpr int TERMINAL_COLUMNS = 80;
constexpr int TERMINAL_ROWS = 24;

struct launcher_free {
    void operator()(tap_launcher *launcher) const { tap_launcher_free(launcher); }
};
using launcher_owner = std::unique_ptr<tap_launcher, launcher_free>;

struct job_settings {
    bool separate_errors = false;
    bool job_events = false;
    bool terminal = false;
    std::string directory;
};

tap_session *start_job(const job_settings &settings, const std::vector<std::string> &args)
{
    launcher_owner launcher(tap_launcher_new());
    EXPECT_NE(launcher, nullptr);
    if (launcher == nullptr)
        return nullptr;
    EXPECT_EQ(tap_launcher_set_server(launcher.get(), TAPLINE_PATH), 0);
    EXPECT_EQ(tap_launcher_set_keep_carriage_returns(launcher.get(), 1), 0);
    EXPECT_EQ(tap_launcher_set_separate_errors(launcher.get(), settings.separate_errors), 0);
    EXPECT_EQ(tap_launcher_set_job_events(launcher.get(), settings.job_events), 0);
    if (settings.terminal) {
        EXPECT_EQ(tap_launcher_set_terminal(launcher.get(), TERMINAL_COLUMNS, TERMINAL_ROWS), 0);
    }
    if (!settings.directory.empty()) {
        EXPECT_EQ(tap_launcher_set_directory(launcher.get(), settings.directory.c_str()), 0);
    }
    tap_session *session = start_launched(launcher.get(), args);
    EXPECT_NE(session, nullptr) << std::strerror(errno);
    return session;
}

// Pumps until `done` holds of the records so far, or the stream ends: false, and a failure,
// if it never held.
bool pump_while(tap_session *session, std::vector<seen_record> *records,
                const std::function<bool(const std::vector<seen_record> &)> &done)
{
    test_deadline deadline;
    int pumped = 1;
    while (!done(*records)) {
        if (pumped != 1 || deadline.passed()) {
            ADD_FAILURE() << (pumped != 1 ? "the stream ended first" : "past the deadline");
            return false;
        }
        pollfd watched{tap_session_fd(session), POLLIN, 0};
        poll(&watched, 1, POLL_STEP_MS);
        pumped = tap_session_pump(session, collect_record, records);
    }
    return true;
}

std::string joined_errors(const std::vector<seen_record> &records)
{
    return joined_of(records, TAP_STDERR);
}

// The stopped and continued records, in order, as kind and value.
std::vector<std::pair<tap_record_kind, int>> job_events_of(const std::vector<seen_record> &records)
{
    std::vector<std::pair<tap_record_kind, int>> events;
    for (const seen_record &record : records) {
        if (record.kind == TAP_STOPPED || record.kind == TAP_CONTINUED)
            events.emplace_back(record.kind, record.value);
    }
    return events;
}

size_t count_of(const std::vector<seen_record> &records, tap_record_kind kind)
{
    size_t count = 0;
    for (const seen_record &record : records)
        count += record.kind == kind ? 1 : 0;
    return count;
}

// Whether a program killed by SIGSEGV here leaves a core in its own directory: the kernel
// writes it there when the pattern names a plain file, and the hard limit lets one be made.
std::string why_no_core()
{
    std::ifstream file(CORE_PATTERN);
    std::string pattern;
    std::getline(file, pattern);
    if (pattern.empty())
        return std::string("cannot read ") + CORE_PATTERN;
    if (pattern[0] == '|' || pattern.find('/') != std::string::npos)
        return "the core pattern \"" + pattern + "\" does not write into the program's directory";
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) == -1 || limit.rlim_max == 0)
        return "the hard core limit is 0";
    return "";
}

struct crash_case : named_case {
    std::string script;
    bool needs_core;
    int record_status; // what the exit record carries
    bool exited;
    int number; // the exit status or the signal
    bool core;
};

const crash_case CRASH_CASES[] = {
    {"SegvWithoutCore", "ulimit -c 0; kill -SEGV $$", false, 128 + SIGSEGV, false, SIGSEGV, false},
    {"SegvWithCore", "ulimit -c unlimited; kill -SEGV $$", true, 128 + SIGSEGV, false, SIGSEGV,
     true},
    {"Abort", "ulimit -c 0; kill -ABRT $$", false, 128 + SIGABRT, false, SIGABRT, false},
    {"Exit130", "exit 130", false, 130, true, 130, false},
    {"Interrupt", "kill -INT $$", false, 128 + SIGINT, false, SIGINT, false},
    {"Exit139", "exit 139", false, 139, true, 139, false},
};

using TapclientCrashes = case_test<crash_case>;

TEST_P(TapclientCrashes, AreToldApartByTheWaitStatus)
{
    const crash_case &c = GetParam();
    job_settings settings;
    char pattern[] = "/tmp/tapclient-crash-XXXXXX";
    if (c.needs_core) {
        std::string why = why_no_core();
        if (!why.empty())
            GTEST_SKIP() << "no core can be made here: " << why;
        ASSERT_NE(mkdtemp(pattern), nullptr);
        settings.directory = pattern;
    }
    tap_session *session = start_job(settings, {"/bin/sh", "-c", c.script});
    ASSERT_NE(session, nullptr);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, c.record_status);
    int status = -1;
    ASSERT_EQ(tap_session_wait_status(session, &status), 0);
    EXPECT_EQ(WIFEXITED(status), c.exited) << status;
    EXPECT_EQ(WIFSIGNALED(status), !c.exited) << status;
    EXPECT_EQ(c.exited ? WEXITSTATUS(status) : WTERMSIG(status), c.number) << status;
    EXPECT_EQ(WCOREDUMP(status) != 0, c.core) << status;
    EXPECT_EQ(tap_session_finish(session), c.record_status & 0xFF);
    if (c.needs_core) {
        EXPECT_FALSE(std::filesystem::is_empty(settings.directory)) << "no core was written";
        std::filesystem::remove_all(settings.directory);
    }
}

INSTANTIATE_CASES(Ends, TapclientCrashes, CRASH_CASES);

// A grandchild that holds standard error after the program ends is not waited for: what the
// program wrote comes, then the exit record, while the grandchild still waits for its input.
TEST(TapclientSeparateErrors, AGrandchildHoldingThemDoesNotHoldTheEnd)
{
    job_settings settings;
    settings.separate_errors = true;
    tap_session *session = start_job(
        settings,
        {"/bin/sh", "-c",
         "exec 3<&0; echo mine >&2; (read line <&3; echo late \"$line\" >&2) & echo out"});
    ASSERT_NE(session, nullptr);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 0);
    EXPECT_EQ(joined_errors(records), "mine\n");
    EXPECT_EQ(joined_output(records), "out\n");
    EXPECT_EQ(tap_session_finish(session), 0);
}

// A megabyte on each stream at once, with the editor away for a second: each arrives whole and
// in its own order, and nothing hangs.
TEST(TapclientSeparateErrors, AMegabyteOnEachStreamArrivesWholeAndInOrder)
{
    const std::string count = "160000";
    program_run reference = run_with_input({"seq", "1", count}, "");
    ASSERT_EQ(reference.status, 0);
    ASSERT_GT(reference.out.size(), 1000000u);
    job_settings settings;
    settings.separate_errors = true;
    tap_session *session = start_job(
        settings, {"/bin/sh", "-c", "seq 1 " + count + " >&2 & seq 1 " + count + "; wait"});
    ASSERT_NE(session, nullptr);
    // Both pipes fill and the program blocks on them until the editor comes back.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 0);
    EXPECT_TRUE(joined_output(records) == reference.out) << "output differs";
    EXPECT_TRUE(joined_errors(records) == reference.out) << "standard error differs";
    for (const seen_record &record : records) {
        if (record.kind == TAP_STDERR || record.kind == TAP_OUTPUT) {
            EXPECT_GE(record.data.size(), 1u);
            EXPECT_LE(record.data.size(), 512u);
        }
    }
    EXPECT_EQ(tap_session_finish(session), 0);
}

// The end of standard error while the program runs ends that stream alone: the output goes on.
TEST(TapclientSeparateErrors, AProgramThatClosesThemEarlyGoesOnWithItsOutput)
{
    job_settings settings;
    settings.separate_errors = true;
    tap_session *session = start_job(
        settings, {"/bin/sh", "-c", "echo before >&2; exec 2>&-; read line; echo after \"$line\""});
    ASSERT_NE(session, nullptr);
    std::vector<seen_record> records;
    ASSERT_TRUE(pump_while(session, &records, [](const std::vector<seen_record> &seen) {
        return joined_errors(seen) == "before\n";
    }));
    ASSERT_EQ(tap_session_send(session, "go\n", 3), 3);
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 0);
    EXPECT_EQ(joined_errors(records), "before\n");
    EXPECT_EQ(joined_output(records), "after go\n");
    EXPECT_EQ(tap_session_finish(session), 0);
}

// On a terminal the program's 0 and 1 are the terminal and its 2 a pipe of its own. The
// terminal's modes turn no line feed into CR LF.
TEST(TapclientSeparateErrors, OnATerminalStandardErrorIsAPipeApart)
{
    job_settings settings;
    settings.separate_errors = true;
    settings.terminal = true;
    tap_session *session = start_job(
        settings, {"/bin/sh", "-c",
                   "for fd in 0 1 2; do if test -t $fd; then echo $fd tty; else echo $fd not; fi; "
                   "done; echo to-errors >&2"});
    ASSERT_NE(session, nullptr);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 0);
    EXPECT_EQ(joined_output(records), "0 tty\n1 tty\n2 not\n");
    EXPECT_EQ(joined_errors(records), "to-errors\n");
    EXPECT_EQ(tap_session_finish(session), 0);
}

// The program's id, known once the start record has come.
pid_t started_program(tap_session *session, std::vector<seen_record> *records)
{
    if (!pump_while(session, records,
                    [](const std::vector<seen_record> &seen) { return !seen.empty(); }))
        return -1;
    return tap_session_program_id(session);
}

bool stopped_count_is(const std::vector<seen_record> &records, size_t count)
{
    return count_of(records, TAP_STOPPED) == count;
}

bool continued_count_is(const std::vector<seen_record> &records, size_t count)
{
    return count_of(records, TAP_CONTINUED) == count;
}

using event_list = std::vector<std::pair<tap_record_kind, int>>;

// SIGSTOP and SIGCONT from outside the editor, twice over: each one event, in order; and a
// session whose program is stopped still finishes.
TEST(TapclientJobEvents, StopsAndContinuesFromOutsideAreEachOneEvent)
{
    job_settings settings;
    settings.job_events = true;
    tap_session *session = start_job(settings, {"/bin/sh", "-c", "read line; echo $line"});
    ASSERT_NE(session, nullptr);
    std::vector<seen_record> records;
    pid_t program = started_program(session, &records);
    ASSERT_GT(program, 0);
    for (size_t round = 1; round <= 2; ++round) {
        ASSERT_EQ(kill(program, SIGSTOP), 0);
        ASSERT_TRUE(pump_while(session, &records, [round](const std::vector<seen_record> &seen) {
            return stopped_count_is(seen, round);
        }));
        ASSERT_EQ(kill(program, SIGCONT), 0);
        ASSERT_TRUE(pump_while(session, &records, [round](const std::vector<seen_record> &seen) {
            return continued_count_is(seen, round);
        }));
    }
    ASSERT_EQ(kill(program, SIGSTOP), 0);
    ASSERT_TRUE(pump_while(session, &records, [](const std::vector<seen_record> &seen) {
        return stopped_count_is(seen, 3);
    }));
    event_list expected = {{TAP_STOPPED, SIGSTOP},
                           {TAP_CONTINUED, 0},
                           {TAP_STOPPED, SIGSTOP},
                           {TAP_CONTINUED, 0},
                           {TAP_STOPPED, SIGSTOP}};
    EXPECT_EQ(job_events_of(records), expected);
    // Stopped, the program cannot end by itself: the finish must end it.
    EXPECT_NE(tap_session_finish(session), -1);
}

// A program that stops itself, continued through the session: one stop, one continue, then its
// output and its end.
TEST(TapclientJobEvents, AProgramThatStopsItselfIsOneStop)
{
    job_settings settings;
    settings.job_events = true;
    settings.separate_errors = true;
    tap_session *session = start_job(settings, {"/bin/sh", "-c", "kill -STOP $$; echo back"});
    ASSERT_NE(session, nullptr);
    std::vector<seen_record> records;
    ASSERT_TRUE(pump_while(session, &records, [](const std::vector<seen_record> &seen) {
        return stopped_count_is(seen, 1);
    }));
    ASSERT_EQ(tap_session_signal(session, SIGCONT), 0);
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 0);
    event_list expected = {{TAP_STOPPED, SIGSTOP}, {TAP_CONTINUED, 0}};
    EXPECT_EQ(job_events_of(records), expected);
    EXPECT_EQ(joined_output(records), "back\n");
    EXPECT_EQ(tap_session_finish(session), 0);
}

// ^Z on a terminal: the program leads an orphaned process group, where the kernel drops the
// terminal's SIGTSTP unless it is caught, so the program here stops itself on it, as a
// program that cleans up first does.
TEST(TapclientJobEvents, SuspendOnATerminalStopsTheJobOnce)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    job_settings settings;
    settings.job_events = true;
    settings.terminal = true;
    tap_session *session = start_job(
        settings,
        {"/usr/bin/python3", "-c",
         "import os, signal, sys\n"
         "signal.signal(signal.SIGTSTP, lambda *_: os.kill(os.getpid(), signal.SIGSTOP))\n"
         "print('ready', flush=True)\n"
         "print('got', sys.stdin.readline().strip(), flush=True)\n"});
    ASSERT_NE(session, nullptr);
    std::vector<seen_record> records;
    ASSERT_EQ(pump_until(session, &records, "ready"), 1);
    ASSERT_EQ(tap_session_signal(session, SIGTSTP), 0);
    ASSERT_TRUE(pump_while(session, &records, [](const std::vector<seen_record> &seen) {
        return stopped_count_is(seen, 1);
    }));
    ASSERT_EQ(tap_session_signal(session, SIGCONT), 0);
    ASSERT_TRUE(pump_while(session, &records, [](const std::vector<seen_record> &seen) {
        return continued_count_is(seen, 1);
    }));
    ASSERT_EQ(tap_session_send(session, "go\n", 3), 3);
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 0);
    event_list expected = {{TAP_STOPPED, SIGSTOP}, {TAP_CONTINUED, 0}};
    EXPECT_EQ(job_events_of(records), expected);
    EXPECT_NE(joined_output(records).find("got go"), std::string::npos) << joined_output(records);
    EXPECT_EQ(tap_session_finish(session), 0);
}

// Without job events a stop and a continue are not reported.
TEST(TapclientJobEvents, NoneUnlessAskedFor)
{
    tap_session *session = start_job({}, {"/bin/sh", "-c", "kill -STOP $$; echo back"});
    ASSERT_NE(session, nullptr);
    std::vector<seen_record> records;
    pid_t program = started_program(session, &records);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(await_state(program, true));
    ASSERT_EQ(kill(program, SIGCONT), 0);
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 0);
    EXPECT_EQ(job_events_of(records), event_list{});
    EXPECT_EQ(tap_session_finish(session), 0);
}

} // namespace
