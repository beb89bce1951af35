// Pumps as an editor makes them: one call a turn of its loop however fast a job writes, a pump
// of another session from inside a callback, and a session pumped on each of several threads.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/exit_status.h"
#include "tapclient/tapclient.h"
#include "tests/process_harness.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

namespace {

constexpr int POLL_STEP_MS = 1000;
// What one pump may read, as the manual gives it, and the one record begun before it.
constexpr std::size_t PUMP_READ_MOST = 64 * 1024;
constexpr std::size_t RECORD_DATA_MOST = 512;
constexpr int QUIET_LINES = 10;
// Longer than any job here writes while the test waits for it: the test ends it itself.
const std::vector<std::string> WRITES_WITHOUT_END = {"seq", "1", "1000000000"};
constexpr long SLOW_CALLBACK_NS = 20000;
// Much more than one record, and less than any channel holds.
constexpr int CHANNEL_WELL_FILLED = 32 * 1024;

// "FIRST\n" to "LAST\n", as seq(1) writes them.
std::string numbers(long first, long last)
{
    std::string text;
    for (long n = first; n <= last; ++n)
        text += std::to_string(n) + "\n";
    return text;
}

// Whether `text` is what seq(1) writes from 1 on, cut anywhere: no byte lost or moved.
bool counts_from_one(const std::string &text)
{
    std::size_t at = 0;
    for (long n = 1; at < text.size(); ++n) {
        std::string line = std::to_string(n) + "\n";
        if (text.compare(at, line.size(), line, 0, std::min(line.size(), text.size() - at)) != 0)
            return false;
        at += line.size();
    }
    return true;
}

tap_session *start_at_no_fixed_pace(const std::vector<std::string> &args)
{
    tap_launcher *launcher = tap_launcher_new();
    EXPECT_NE(launcher, nullptr);
    if (launcher == nullptr)
        return nullptr;
    EXPECT_EQ(tap_launcher_set_server(launcher, TAPLINE_PATH), 0);
    EXPECT_EQ(tap_launcher_set_poll_interval(launcher, 0), 0);
    tap_session *session = start_launched(launcher, args);
    tap_launcher_free(launcher);
    return session;
}

// A job whose callback is slower than tapline refills the channel.
struct slow_job {
    tap_session *session;
    std::vector<seen_record> records;
    std::size_t delivered = 0; // output bytes handed out so far
    test_deadline deadline;
    bool killed = false;
};

// Past the deadline a pump that never returns is ended from inside: the job is killed, and
// its stream ends.
void slow_record(const tap_record *record, void *context)
{
    auto *job = static_cast<slow_job *>(context);
    collect_record(record, &job->records);
    job->delivered += record->size;
    timespec pause{0, SLOW_CALLBACK_NS};
    nanosleep(&pause, nullptr);
    if (!job->killed && job->deadline.passed()) {
        job->killed = true;
        ADD_FAILURE() << "a pump of the fast job did not return in " << job->deadline.seconds
                      << " s";
        tap_session_signal(job->session, SIGKILL);
    }
}

// Pumps the slow job once; returns the pump's result and keeps the most one pump handed out.
int pump_slow_job(slow_job *job, std::size_t *most)
{
    std::size_t before = job->delivered;
    int pumped = tap_session_pump(job->session, slow_record, job);
    *most = std::max(*most, job->delivered - before);
    return pumped;
}

// A job that writes as fast as it can, with a callback slower than tapline refills the channel,
// beside a quiet session that answers one line at a time: each answer comes while the fast job
// still writes, since a pump returns after about a channel's worth.
TEST(TapclientPumpTurns, AQuietSessionIsHeardBesideAFastOne)
{
    test_deadline deadline;
    slow_job fast{start_at_no_fixed_pace(WRITES_WITHOUT_END), {}, 0, deadline};
    ASSERT_NE(fast.session, nullptr) << std::strerror(errno);
    tap_session *quiet = start_at_no_fixed_pace({"cat"});
    ASSERT_NE(quiet, nullptr) << std::strerror(errno);
    std::vector<seen_record> answers;
    int fast_pumped = 1;
    int quiet_pumped = 1;
    int heard = 0;
    int sent = 0;
    std::size_t most = 0;
    std::string expected;
    while (heard < QUIET_LINES && fast_pumped == 1 && quiet_pumped == 1 && !deadline.passed()) {
        pollfd watched[2] = {{tap_session_fd(fast.session), POLLIN, 0},
                             {tap_session_fd(quiet), POLLIN, 0}};
        poll(watched, 2, POLL_STEP_MS);
        if (watched[0].revents != 0)
            fast_pumped = pump_slow_job(&fast, &most);
        if (watched[1].revents != 0)
            quiet_pumped = tap_session_pump(quiet, collect_record, &answers);
        if (sent > 0 && joined_output(answers) == expected)
            heard = sent;
        // The first line goes once the fast job has filled more than one pump's worth.
        if (sent == heard && sent < QUIET_LINES && fast.delivered > PUMP_READ_MOST) {
            std::string line = "line " + std::to_string(++sent) + "\n";
            ASSERT_EQ(tap_session_send(quiet, line.data(), line.size()), ssize_t(line.size()));
            expected += line;
        }
    }
    EXPECT_EQ(heard, QUIET_LINES);
    EXPECT_EQ(fast_pumped, 1) << "the fast job ended before the quiet session was heard";
    EXPECT_EQ(quiet_pumped, 1);
    EXPECT_LE(most, PUMP_READ_MOST + RECORD_DATA_MOST);

    EXPECT_EQ(tap_session_signal(fast.session, SIGTERM), 0);
    while (fast_pumped == 1 && !deadline.passed()) {
        pollfd watched{tap_session_fd(fast.session), POLLIN, 0};
        poll(&watched, 1, POLL_STEP_MS);
        fast_pumped = pump_slow_job(&fast, &most);
    }
    EXPECT_EQ(fast_pumped, 0) << tap_session_problem(fast.session, nullptr);
    EXPECT_LE(most, PUMP_READ_MOST + RECORD_DATA_MOST);
    expect_whole_run(fast.records, STATUS_SIGNAL_BASE + SIGTERM);
    EXPECT_TRUE(counts_from_one(joined_output(fast.records)));
    EXPECT_EQ(tap_session_finish(fast.session), STATUS_SIGNAL_BASE + SIGTERM);

    EXPECT_EQ(tap_session_close_input(quiet), 0);
    EXPECT_EQ(pump_until(quiet, &answers), 0);
    EXPECT_EQ(joined_output(answers), expected);
    expect_whole_run(answers, 0);
    EXPECT_EQ(tap_session_finish(quiet), 0);
}

// The outer session and the one its callback pumps.
struct nested_pumps {
    std::vector<seen_record> outer;
    tap_session *inner;
    std::vector<seen_record> inner_records;
    int inner_pumped = 1;
    int inner_records_nested = 0; // records of the inner session handed out from inside
};

// The record channel behind the session's wake descriptor, as the kernel lists what an
// epoll descriptor watches; -1 when it is not found.
int channel_of(tap_session *session)
{
    std::ifstream listing("/proc/self/fdinfo/" + std::to_string(tap_session_fd(session)));
    std::string word;
    while (listing >> word) {
        int fd = -1;
        if (word == "tfd:" && listing >> fd)
            return fd;
    }
    return -1;
}

// Waits until the session's channel holds CHANNEL_WELL_FILLED bytes; false past the deadline.
bool wait_until_filled(tap_session *session)
{
    test_deadline deadline;
    int held = 0;
    int channel = channel_of(session);
    EXPECT_NE(channel, -1);
    while (!deadline.passed()) {
        if (ioctl(channel, FIONREAD, &held) == 0 && held >= CHANNEL_WELL_FILLED)
            return true;
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

void pump_the_other(const tap_record *record, void *context)
{
    auto *pumps = static_cast<nested_pumps *>(context);
    collect_record(record, &pumps->outer);
    if (pumps->inner_pumped != 1)
        return;
    std::size_t before = pumps->inner_records.size();
    pumps->inner_pumped = tap_session_pump(pumps->inner, collect_record, &pumps->inner_records);
    pumps->inner_records_nested += static_cast<int>(pumps->inner_records.size() - before);
}

// A callback that pumps another session reads that session's channel while its own pump is
// half way through what it read: neither stream may take the other's bytes.
TEST(TapclientPumpNested, ACallbackPumpsAnotherSession)
{
    constexpr long OUTER_LAST = 300000;
    constexpr long INNER_FIRST = 500000;
    constexpr long INNER_LAST = 700000;
    tap_session *outer = start_at_no_fixed_pace({"seq", "1", std::to_string(OUTER_LAST)});
    ASSERT_NE(outer, nullptr) << std::strerror(errno);
    tap_session *inner =
        start_at_no_fixed_pace({"seq", std::to_string(INNER_FIRST), std::to_string(INNER_LAST)});
    ASSERT_NE(inner, nullptr) << std::strerror(errno);
    // Both channels well filled: the first pump of each reads far more than one record.
    ASSERT_TRUE(wait_until_filled(outer));
    ASSERT_TRUE(wait_until_filled(inner));
    nested_pumps pumps{{}, inner, {}};
    test_deadline deadline;
    int pumped = 1;
    while (pumped == 1 && !deadline.passed()) {
        pollfd watched{tap_session_fd(outer), POLLIN, 0};
        poll(&watched, 1, POLL_STEP_MS);
        pumped = tap_session_pump(outer, pump_the_other, &pumps);
    }
    EXPECT_EQ(pumped, 0) << tap_session_problem(outer, nullptr);
    EXPECT_NE(pumps.inner_pumped, -1) << tap_session_problem(inner, nullptr);
    if (pumps.inner_pumped == 1)
        pumps.inner_pumped = pump_until(inner, &pumps.inner_records);
    EXPECT_EQ(pumps.inner_pumped, 0) << tap_session_problem(inner, nullptr);
    EXPECT_GT(pumps.inner_records_nested, 0);
    EXPECT_TRUE(joined_output(pumps.outer) == numbers(1, OUTER_LAST));
    EXPECT_TRUE(joined_output(pumps.inner_records) == numbers(INNER_FIRST, INNER_LAST));
    expect_whole_run(pumps.outer, 0);
    expect_whole_run(pumps.inner_records, 0);
    EXPECT_EQ(tap_session_finish(outer), 0);
    EXPECT_EQ(tap_session_finish(inner), 0);
}

// Each thread drives a session of its own, at once: no thread's pump may read into another's
// buffer.
TEST(TapclientPumpThreads, EachDrivesItsOwnSession)
{
    constexpr int THREADS = 4;
    constexpr long LAST = 200000;
    std::vector<std::vector<seen_record>> records(THREADS);
    std::vector<int> pumped(THREADS, -2);
    std::vector<int> status(THREADS, -2);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            tap_session *session = start_at_no_fixed_pace({"seq", "1", std::to_string(LAST)});
            if (session == nullptr)
                return;
            pumped[t] = pump_until(session, &records[t]);
            status[t] = tap_session_finish(session);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const std::string expected = numbers(1, LAST);
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(pumped[t], 0) << "thread " << t;
        EXPECT_EQ(status[t], 0) << "thread " << t;
        EXPECT_TRUE(joined_output(records[t]) == expected) << "thread " << t;
        expect_whole_run(records[t], 0);
    }
}

} // namespace
