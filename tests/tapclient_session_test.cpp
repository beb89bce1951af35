// Sessions on the built tapline: a conversation over the child's input, input beyond a pipe's
// room, an interrupt, failed starts, what the session leaves to the editor, and misuse.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/exit_status.h"
#include "common/fd_io.h"
#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/process_harness.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

extern char **environ;

namespace {

constexpr int POLL_STEP_MS = 1000;
#ifdef MERN_SANITIZED
constexpr int IMMEDIATE_SIGNAL_RUNS = 10; // a sanitized tapline takes a second to start
#else
constexpr int IMMEDIATE_SIGNAL_RUNS = 50;
#endif
constexpr int FAILED_START_RUNS = 400;
constexpr int FAILED_START_BUDGET_SECONDS = 15;

// Sends all of `bytes`, waiting for room in the child's input whenever it is full and
// pumping the records meanwhile. Returns how many sends found the input full.
int send_all(tap_session *session, const std::string &bytes, std::vector<seen_record> *records)
{
    int full = 0;
    size_t sent = 0;
    test_deadline deadline;
    while (sent < bytes.size() && !deadline.passed()) {
        ssize_t taken = tap_session_send(session, bytes.data() + sent, bytes.size() - sent);
        if (taken > 0) {
            sent += static_cast<size_t>(taken);
            continue;
        }
        EXPECT_EQ(taken, -1);
        if (errno != EAGAIN) {
            ADD_FAILURE() << "send failed: " << std::strerror(errno);
            break;
        }
        ++full;
        pollfd watched[2] = {{tap_session_input_fd(session), POLLOUT, 0},
                             {tap_session_fd(session), POLLIN, 0}};
        poll(watched, 2, POLL_STEP_MS);
        EXPECT_EQ(tap_session_pump(session, collect_record, records), 1);
    }
    EXPECT_EQ(sent, bytes.size());
    return full;
}

TEST(TapclientSession, ConversationOverStandardInput)
{
    tap_session *session = start_session(
        {"sh", "-c", "read line; echo \"got $line\"; read line; echo \"got $line\"; exit 4"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    EXPECT_EQ(tap_session_send(session, "one\n", 4), 4);
    EXPECT_EQ(pump_until(session, &records, "got one\n"), 1);
    // The child answers the first line before it has seen a second.
    EXPECT_EQ(joined_output(records), "got one\n");
    // The second answer and the exit record may come in one read: the child ends at once.
    EXPECT_EQ(tap_session_send(session, "two\n", 4), 4);
    EXPECT_EQ(tap_session_close_input(session), 0);
    EXPECT_EQ(pump_until(session, &records), 0);
    EXPECT_EQ(joined_output(records), "got one\ngot two\n");
    expect_whole_run(records, 4);
    EXPECT_EQ(tap_session_problem(session, nullptr), nullptr);
    EXPECT_EQ(tap_session_finish(session), 4);
}

// More input than a pipe holds, to a child that reads none of it for a second: every send
// that finds the pipe full says EAGAIN at once, and no byte is lost or doubled.
TEST(TapclientSession, InputBeyondThePipesRoomArrivesWhole)
{
    tap_session *session = start_session({"sh", "-c", "sleep 1; wc -c"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    const std::string input(300000, 'i');
    send_all(session, input, &records);
    EXPECT_EQ(tap_session_close_input(session), 0);
    EXPECT_EQ(pump_until(session, &records), 0);
    EXPECT_EQ(joined_output(records), "300000\n");
    expect_whole_run(records, 0);
    EXPECT_EQ(tap_session_finish(session), 0);
}

// The signal goes to tapline, which passes it on: the child ends as SIGINT ends it, and the
// stream still closes with its exit record.
TEST(TapclientSession, InterruptReachesTheChild)
{
    tap_session *session = start_session({"sh", "-c", "echo ready; exec sleep 30"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    ASSERT_EQ(pump_until(session, &records, "ready\n"), 1);
    EXPECT_EQ(tap_session_signal(session, SIGINT), 0);
    EXPECT_EQ(pump_until(session, &records), 0) << tap_session_problem(session, nullptr);
    expect_whole_run(records, 128 + SIGINT);
    EXPECT_EQ(tap_session_finish(session), 128 + SIGINT);
}

TEST(TapclientSession, ATaplineThatCannotStart)
{
    errno = 0;
    EXPECT_EQ(start_session({"true"}, "/nonexistent/tapline"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// tapline's plain copy of the message must not reach the editor's standard error: the error
// record carries it.
TEST(TapclientSession, AProgramThatCannotStart)
{
    int caught = memory_file();
    int kept = dup(STDERR_FILENO);
    dup2(caught, STDERR_FILENO);
    tap_session *session = start_session({"/nonexistent/program"});
    std::vector<seen_record> records;
    int pumped = session != nullptr ? pump_until(session, &records) : -1;
    int status = session != nullptr ? tap_session_finish(session) : -1;
    dup2(kept, STDERR_FILENO);
    close(kept);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(pumped, 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, TAP_ERROR);
    EXPECT_EQ(records[0].data, SPAWN_FAILED);
    EXPECT_EQ(status, 254);
    EXPECT_EQ(file_contents(caught), "");
    close(caught);
}

bool has_flag(int fd, int query, int flag)
{
    int flags = fcntl(fd, query);
    return flags != -1 && (flags & flag) != 0;
}

// The session's ends are non-blocking and close-on-exec: were an input end inherited by a
// second session's tapline, the first child would never read end of file.
TEST(TapclientSession, DescriptorsStayWithTheEditor)
{
    tap_session *first = start_session({"cat"});
    ASSERT_NE(first, nullptr) << std::strerror(errno);
    tap_session *second = start_session({"cat"});
    ASSERT_NE(second, nullptr) << std::strerror(errno);
    for (int fd : {tap_session_fd(first), tap_session_input_fd(first)}) {
        EXPECT_TRUE(has_flag(fd, F_GETFL, O_NONBLOCK)) << fd;
        EXPECT_TRUE(has_flag(fd, F_GETFD, FD_CLOEXEC)) << fd;
    }
    std::vector<seen_record> records;
    EXPECT_EQ(tap_session_send(first, "first\n", 6), 6);
    EXPECT_EQ(tap_session_close_input(first), 0);
    EXPECT_EQ(pump_until(first, &records), 0);
    EXPECT_EQ(joined_output(records), "first\n");
    EXPECT_EQ(tap_session_finish(first), 0);
    std::vector<seen_record> second_records;
    EXPECT_EQ(tap_session_close_input(second), 0);
    EXPECT_EQ(pump_until(second, &second_records), 0);
    EXPECT_EQ(tap_session_finish(second), 0);
}

std::string disposition(int signal_number)
{
    struct sigaction action = {};
    if (sigaction(signal_number, nullptr, &action) == -1)
        return "none";
    std::string text = std::to_string(reinterpret_cast<uintptr_t>(action.sa_handler)) + "/" +
                       std::to_string(action.sa_flags) + "/";
    for (int blocked = 1; blocked < NSIG; ++blocked)
        text += sigismember(&action.sa_mask, blocked) == 1 ? '1' : '0';
    return text;
}

std::vector<std::string> signal_state()
{
    std::vector<std::string> state;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        state.push_back(disposition(signal_number));
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    std::string blocked;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        blocked += sigismember(&mask, signal_number) == 1 ? '1' : '0';
    state.push_back(blocked);
    return state;
}

void on_signal(int) {}

// A session installs no handler, changes no disposition or mask, and reaps only its tapline:
// a sibling child that ended meanwhile is still the editor's to wait for.
TEST(TapclientSession, LeavesTheEditorsSignalsAndChildrenAlone)
{
    struct sigaction handled = {}, kept_usr1;
    handled.sa_handler = on_signal;
    sigaction(SIGUSR1, &handled, &kept_usr1);
    sigset_t usr2, kept_mask;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, &kept_mask);
    std::vector<std::string> before = signal_state();

    char true_name[] = "true";
    char *sibling_argv[] = {true_name, nullptr};
    pid_t sibling = -1;
    ASSERT_EQ(posix_spawnp(&sibling, "true", nullptr, nullptr, sibling_argv, environ), 0);
    tap_session *session = start_session({"sh", "-c", "exit 3"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    EXPECT_EQ(tap_session_finish(session), 3);

    EXPECT_EQ(signal_state(), before);
    EXPECT_EQ(wait_program(sibling), 0);
    pthread_sigmask(SIG_SETMASK, &kept_mask, nullptr);
    sigaction(SIGUSR1, &kept_usr1, nullptr);
}

// An editor that reaps every child with waitpid(-1) takes tapline too: the session then
// signals no process at all, whichever has taken tapline's id since, and finishing says so.
TEST(TapclientSession, ATaplineTheEditorReapedIsSignalledNoMore)
{
    tap_session *session = start_session({"true"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    EXPECT_EQ(wait_program(-1), 0);
    errno = 0;
    EXPECT_EQ(tap_session_signal(session, SIGTERM), -1);
    EXPECT_EQ(errno, ESRCH);
    errno = 0;
    EXPECT_EQ(tap_session_finish(session), -1);
    EXPECT_EQ(errno, ECHILD);
}

// tapline is not ready to pass a signal on until it has sent its start record; one asked for
// before that is held until then, so the program, not tapline, ends by it every time.
TEST(TapclientSession, SignalAtOnceAfterTheStartEndsTheProgram)
{
    for (int run = 0; run < IMMEDIATE_SIGNAL_RUNS; ++run) {
        tap_session *session = start_session({"sleep", "30"});
        ASSERT_NE(session, nullptr) << std::strerror(errno);
        EXPECT_EQ(tap_session_signal(session, SIGTERM), 0);
        std::vector<seen_record> records;
        EXPECT_EQ(pump_until(session, &records), 0) << "run " << run;
        expect_whole_run(records, STATUS_SIGNAL_BASE + SIGTERM);
        ASSERT_EQ(tap_session_finish(session), STATUS_SIGNAL_BASE + SIGTERM) << "run " << run;
    }
}

// SIGKILL ends tapline at once, and the program with it, though nothing passes it on.
TEST(TapclientSession, KillEndsTaplineAndItsProgram)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    tap_session *session = start_session({"sh", "-c", "echo $$; exec sleep 30"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    ASSERT_EQ(pump_until(session, &records, "\n"), 1);
    pid_t program = static_cast<pid_t>(std::stol(joined_output(records)));
    EXPECT_EQ(tap_session_signal(session, SIGKILL), 0);
    // The stream ends without its exit record.
    EXPECT_EQ(pump_until(session, &records), -1);
    EXPECT_EQ(tap_session_finish(session), STATUS_SIGNAL_BASE + SIGKILL);
    EXPECT_EQ(wait_program(program), STATUS_SIGNAL_BASE + SIGKILL);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The editor's part, in a forked process: it ignores SIGCHLD, so the kernel reaps each
// tapline the moment it ends, and it runs as a loaded machine would run it: on one core, at
// the lowest priority, below its own children. Each start must give a session, even when
// tapline is gone before the start has returned, as `true` then nearly always is; with
// tapline and a program that cannot start, a session whose stream is one error record.
// Reports how many starts gave no session, how many sessions another stream, and the starts.
std::string start_with_child_exits_ignored()
{
    signal(SIGCHLD, SIG_IGN);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    sched_param lowest{};
    sched_setscheduler(0, SCHED_IDLE | SCHED_RESET_ON_FORK, &lowest);
    int no_session = 0;
    int other_stream = 0;
    // At the lowest priority a loaded machine leaves the editor little time: the starts stop
    // after a while, however few there were.
    test_deadline stop(FAILED_START_BUDGET_SECONDS);
    int run = 0;
    for (; run < FAILED_START_RUNS && !stop.passed(); ++run) {
        bool with_tapline = run % 2 == 0;
        tap_session *session =
            start_session({"/nonexistent/program"}, with_tapline ? TAPLINE_PATH : "/bin/true");
        if (session == nullptr) {
            ++no_session;
            continue;
        }
        std::vector<seen_record> records;
        int pumped = pump_until(session, &records);
        if (with_tapline && (pumped != 0 || records.size() != 1 || records[0].kind != TAP_ERROR))
            ++other_stream;
        tap_session_finish(session);
    }
    return "no session " + std::to_string(no_session) + ", other stream " +
           std::to_string(other_stream) + "\n" + std::to_string(run);
}

TEST(TapclientSession, StartsWithChildExitsIgnoredGiveSessions)
{
    std::string text = in_forked_editor(start_with_child_exits_ignored, 4 * TEST_DEADLINE_SECONDS);
    std::size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, end), "no session 0, other stream 0");
    EXPECT_GE(std::stoi(text.substr(end + 1)), 2) << "starts made";
}

// How the editor that takes a storm of signals to its process group has SIGINT.
struct storm_case : named_case {
    void (*disposition)(int);
};

// The editor's process id, and how often its handler ran in another process: a new process
// that shares the editor's memory until its exec must never run one of the editor's handlers.
std::atomic<pid_t> storm_editor{0};
std::atomic<int> handled_elsewhere{0};

// Stays a while in the handler, so that the editor's threads are in it at some starts.
void note_interrupt(int)
{
    if (static_cast<pid_t>(syscall(SYS_getpid)) != storm_editor.load())
        handled_elsewhere.fetch_add(1);
    volatile int spin = 0;
    while (spin < 20000)
        spin = spin + 1;
}

const storm_case STORM_CASES[] = {
    {"EditorIgnoresThem", SIG_IGN},
    {"EditorCatchesThem", note_interrupt},
};

#ifdef MERN_SANITIZED
constexpr int STORM_STARTS = 20;
#else
constexpr int STORM_STARTS = 100;
#endif

// The editor's part, in a forked process that leads a process group of its own: a thread
// sends SIGINT to that group every half millisecond, as a terminal or a shell might, and
// another keeps taking and giving back memory, so that the allocator's lock is often held,
// while the editor starts sessions one after another. A signal to the editor's group must
// reach the editor, never a new process half way to becoming tapline: every session runs its
// program to its end. Reports the sessions whose stream or status was another, and the
// handlers run outside the editor.
std::string start_in_a_storm(void (*disposition)(int))
{
    setpgid(0, 0);
    storm_editor.store(getpid());
    struct sigaction interrupt {};
    interrupt.sa_handler = disposition;
    sigaction(SIGINT, &interrupt, nullptr);
    std::atomic<bool> done{false};
    std::thread storm([&] {
        while (!done.load()) {
            kill(-getpgrp(), SIGINT);
            usleep(500);
        }
    });
    std::thread allocating([&] {
        while (!done.load()) {
            std::vector<char *> held;
            for (int i = 0; i < 64; ++i)
                held.push_back(new char[64 + i]);
            for (char *bytes : held)
                delete[] bytes;
        }
    });
    int other = 0;
    for (int run = 0; run < STORM_STARTS; ++run) {
        tap_session *session = start_session({"sh", "-c", "exit 7"});
        if (session == nullptr) {
            ++other;
            continue;
        }
        std::vector<seen_record> records;
        int pumped = pump_until(session, &records);
        bool whole = pumped == 0 && records.size() == 2 && records[0].kind == TAP_START &&
                     records[1].kind == TAP_EXIT && records[1].value == 7;
        if (tap_session_finish(session) != 7 || !whole)
            ++other;
    }
    done.store(true);
    storm.join();
    allocating.join();
    return "other " + std::to_string(other) + ", handled elsewhere " +
           std::to_string(handled_elsewhere.load());
}

using TapclientStorm = case_test<storm_case>;

TEST_P(TapclientStorm, SignalsToTheEditorsGroupNeverReachAHalfStartedSession)
{
    EXPECT_EQ(in_forked_editor([] { return start_in_a_storm(GetParam().disposition); }, 120),
              "other 0, handled elsewhere 0");
}

INSTANTIATE_CASES(Starts, TapclientStorm, STORM_CASES);

// The kernel's form of sigaction(2), for the C library's own signals, which its sigaction(3)
// refuses to set.
struct kernel_sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// The editor's part, in a forked process: it sets the C library's own signals to their
// default, as a program started by fork and exec has them (a posix_spawn(3), make's
// included, starts its program with them ignored), then reports what a program started
// through a session has ignored.
std::string report_ignored_signals()
{
    for (int internal = SIGSYS + 1; internal < SIGRTMIN; ++internal) {
        kernel_sigaction fallback{SIG_DFL, 0, nullptr, 0};
        syscall(SYS_rt_sigaction, internal, &fallback, nullptr, sizeof fallback.mask);
    }
    tap_session *session = start_session({"grep", "^SigIgn:", "/proc/self/status"});
    if (session == nullptr)
        _exit(1);
    std::vector<seen_record> records;
    pump_until(session, &records);
    tap_session_finish(session);
    return joined_output(records);
}

// What posix_spawn(3) leaves ignored for the C library's own signals is not handed on: the
// program starts with no signal ignored at all.
TEST(TapclientSession, TheProgramStartsWithNoSignalIgnored)
{
    EXPECT_EQ(in_forked_editor(report_ignored_signals, TEST_DEADLINE_SECONDS),
              "SigIgn:\t0000000000000000\n");
}

// What the editor set for itself before it started a session.
struct inherited_case : named_case {
    int signal_number;
    bool blocked; // blocked, or else ignored
};

const inherited_case INHERITED_CASES[] = {
    {"IgnoringInterrupt", SIGINT, false},
    {"BlockingInterrupt", SIGINT, true},
    {"IgnoringBrokenPipes", SIGPIPE, false},
    {"IgnoringChildExits", SIGCHLD, false},
};

// The program's signal state as it starts, and a program that runs until a signal ends it;
// both run straight under tapline, as a shell might clear its mask.
const std::vector<std::string> REPORTS_ITS_SIGNALS = {"grep",
                                                      "^Sig[IB][gl][nk]:", "/proc/self/status"};
const std::vector<std::string> WAITS_FOR_A_SIGNAL = {"sleep", "60"};

// The editor's part, in a forked process so that the suite's own signals stay as they are:
// sets up `c`, runs the reporting program, then interrupts the waiting one, and reports the
// first one's output, "exit N" with the status in the second one's exit record and "kept 1"
// when the editor's own dispositions and mask are as it set them.
std::string interrupt_in_editor(const inherited_case &c)
{
    if (c.blocked) {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, c.signal_number);
        pthread_sigmask(SIG_BLOCK, &only, nullptr);
    } else {
        signal(c.signal_number, SIG_IGN);
    }
    std::vector<std::string> before = signal_state();
    std::vector<seen_record> reported, interrupted;
    tap_session *session = start_session(REPORTS_ITS_SIGNALS);
    if (session == nullptr)
        _exit(1);
    pump_until(session, &reported);
    tap_session_finish(session);

    session = start_session(WAITS_FOR_A_SIGNAL);
    if (session == nullptr)
        _exit(1);
    // The start record comes once the program's signals are set.
    test_deadline deadline;
    while (interrupted.empty() && !deadline.passed()) {
        pollfd watched{tap_session_fd(session), POLLIN, 0};
        poll(&watched, 1, POLL_STEP_MS);
        tap_session_pump(session, collect_record, &interrupted);
    }
    tap_session_signal(session, SIGINT);
    // A program that SIGINT did not end is ended otherwise, and its status shows that.
    if (pump_until(session, &interrupted) == 1) {
        tap_session_signal(session, SIGTERM);
        pump_until(session, &interrupted);
    }
    tap_session_finish(session);
    std::string text = joined_output(reported);
    text += "exit " + std::to_string(interrupted.empty() ? -1 : interrupted.back().value) + "\n";
    text += std::string("kept ") + (signal_state() == before ? "1" : "0") + "\n";
    return text;
}

// The bits of a /proc mask line `field` in `report`, less those of the C library's own
// signals (32 up to SIGRTMIN); all ones when the line is missing.
unsigned long long proc_mask(const std::string &report, const std::string &field)
{
    size_t at = report.find(field + ":\t");
    if (at == std::string::npos)
        return ~0ull;
    unsigned long long bits = std::strtoull(report.c_str() + at + field.size() + 2, nullptr, 16);
    for (int internal = 32; internal < SIGRTMIN; ++internal)
        bits &= ~(1ull << (internal - 1));
    return bits;
}

using TapclientInheritedSignals = case_test<inherited_case>;

// tapline, and so the program, starts as from a terminal: no signal ignored or blocked,
// whatever the editor ignores or blocks for itself. SIGINT then ends the program.
TEST_P(TapclientInheritedSignals, NoneReachTheProgram)
{
    std::string text = in_forked_editor([this] { return interrupt_in_editor(GetParam()); },
                                        2 * TEST_DEADLINE_SECONDS);
    EXPECT_EQ(proc_mask(text, "SigIgn"), 0u) << text;
    EXPECT_EQ(proc_mask(text, "SigBlk"), 0u) << text;
    EXPECT_NE(text.find("exit 130\n"), std::string::npos) << text;
    EXPECT_NE(text.find("kept 1\n"), std::string::npos) << text;
}

INSTANTIATE_CASES(Editors, TapclientInheritedSignals, INHERITED_CASES);

long started(tap_session *session)
{
    if (session == nullptr)
        return -1;
    tap_session_finish(session);
    return 0;
}

void close_input(tap_session *session)
{
    tap_session_close_input(session);
}

void pump_to_end(tap_session *session)
{
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
}

// The stream can end a moment before tapline's last descriptors are closed: the child's
// input has lost its reader once a poll reports POLLERR on it.
void pump_to_end_and_reader_gone(tap_session *session)
{
    pump_to_end(session);
    test_deadline deadline;
    pollfd watched{tap_session_input_fd(session), POLLOUT, 0};
    while ((watched.revents & POLLERR) == 0 && !deadline.passed())
        poll(&watched, 1, POLL_STEP_MS);
    EXPECT_NE(watched.revents & POLLERR, 0) << "the child's input kept a reader";
}

void close_and_pump_to_end(tap_session *session)
{
    tap_session_close_input(session);
    pump_to_end(session);
}

struct misuse_case : named_case {
    const char *program;            // the child of the session misused; nullptr: none
    void (*prepare)(tap_session *); // brings the session to where it is misused, or nullptr
    long (*misuse)(tap_session *);
    int error;
};

char *NO_ARGUMENTS[] = {nullptr};

const misuse_case MISUSE_CASES[] = {
    {"StartWithoutArgv", nullptr, nullptr,
     [](tap_session *) { return started(tap_session_start(TAPLINE_PATH, nullptr)); }, EINVAL},
    {"StartWithAnEmptyArgv", nullptr, nullptr,
     [](tap_session *) { return started(tap_session_start(TAPLINE_PATH, NO_ARGUMENTS)); }, EINVAL},
    {"FdOfNoSession", nullptr, nullptr, [](tap_session *) { return long{tap_session_fd(nullptr)}; },
     EINVAL},
    {"InputFdOfNoSession", nullptr, nullptr,
     [](tap_session *) { return long{tap_session_input_fd(nullptr)}; }, EINVAL},
    {"InputFdAfterClose", "cat", close_input,
     [](tap_session *s) { return long{tap_session_input_fd(s)}; }, EBADF},
    {"PumpNoSession", nullptr, nullptr,
     [](tap_session *) { return long{tap_session_pump(nullptr, collect_record, nullptr)}; },
     EINVAL},
    {"PumpAfterTheEnd", "cat", close_and_pump_to_end,
     [](tap_session *s) { return long{tap_session_pump(s, nullptr, nullptr)}; }, EINVAL},
    {"SendNoSession", nullptr, nullptr,
     [](tap_session *) { return long{tap_session_send(nullptr, "x", 1)}; }, EINVAL},
    {"SendNoBytes", "cat", nullptr,
     [](tap_session *s) { return long{tap_session_send(s, nullptr, 3)}; }, EINVAL},
    {"SendAfterClose", "cat", close_input,
     [](tap_session *s) { return long{tap_session_send(s, "x", 1)}; }, EBADF},
    // SIGPIPE stays at its default here: raised, it would end the suite.
    {"SendToAChildThatHasEnded", "true", pump_to_end_and_reader_gone,
     [](tap_session *s) { return long{tap_session_send(s, "x", 1)}; }, EPIPE},
    {"CloseInputOfNoSession", nullptr, nullptr,
     [](tap_session *) { return long{tap_session_close_input(nullptr)}; }, EINVAL},
    {"CloseInputTwice", "cat", close_input,
     [](tap_session *s) { return long{tap_session_close_input(s)}; }, EBADF},
    {"SignalNoSession", nullptr, nullptr,
     [](tap_session *) { return long{tap_session_signal(nullptr, SIGINT)}; }, EINVAL},
    {"SignalThatDoesNotExist", "cat", nullptr,
     [](tap_session *s) { return long{tap_session_signal(s, 4096)}; }, EINVAL},
    {"FinishNoSession", nullptr, nullptr,
     [](tap_session *) { return long{tap_session_finish(nullptr)}; }, EINVAL},
    {"FeedNoReader", nullptr, nullptr,
     [](tap_session *) { return long{tap_reader_feed(nullptr, "x", 1, nullptr, nullptr)}; },
     EINVAL},
    {"FeedNoBytes", nullptr, nullptr,
     [](tap_session *) {
         tap_reader *reader = tap_reader_new();
         long fed = tap_reader_feed(reader, nullptr, 1, nullptr, nullptr);
         tap_reader_free(reader);
         return fed;
     },
     EINVAL},
    {"EndNoReader", nullptr, nullptr, [](tap_session *) { return long{tap_reader_end(nullptr)}; },
     EINVAL},
};

using TapclientMisuse = case_test<misuse_case>;

TEST_P(TapclientMisuse, FailsWithErrnoAndNoHarm)
{
    const misuse_case &c = GetParam();
    signal(SIGPIPE, SIG_DFL);
    tap_session *session = nullptr;
    if (c.program != nullptr) {
        session = start_session({c.program});
        ASSERT_NE(session, nullptr) << std::strerror(errno);
    }
    if (c.prepare != nullptr)
        c.prepare(session);
    errno = 0;
    EXPECT_EQ(c.misuse(session), -1);
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    if (session != nullptr) {
        EXPECT_GE(tap_session_finish(session), 0);
    }
}

INSTANTIATE_CASES(Calls, TapclientMisuse, MISUSE_CASES);

TEST(TapclientMisuse, NoObjectHasNoProblemAndFreesAsNothing)
{
    unsigned long long offset = 7;
    EXPECT_EQ(tap_reader_problem(nullptr, &offset), nullptr);
    EXPECT_EQ(tap_session_problem(nullptr, &offset), nullptr);
    EXPECT_EQ(offset, 7u);
    tap_reader_free(nullptr);
}

} // namespace
