// Sessions whose program runs on a terminal of its own, real pseudo-terminals throughout: the
// program's place on it, the modes and the window, what output and input become, the end of
// input, every byte before the exit record, statuses and signals, an interactive shell, a
// background process, the descriptors, input and output at once, and a terminal that cannot
// be had.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/exit_status.h"
#include "common/fd_io.h"
#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/leftover_processes.h"
#include "tests/process_harness.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

extern char **environ;

namespace {

constexpr int POLL_STEP_MS = 1000;
// How long a full terminal must stay without room before it counts as full.
constexpr int SETTLE_MS = 200;
constexpr int STATE_STEP_MS = 10;
constexpr int LIBRARY_PACE = -1;
constexpr int DESIGNED_PACE_MS = 75;
constexpr int HIGHEST_LISTED_FD = 1023;
#ifdef MERN_SANITIZED
constexpr int DRAIN_RUNS = 5; // a sanitized tapline is several times slower
constexpr int MANY_SESSIONS = 40;
#else
constexpr int DRAIN_RUNS = 20;
constexpr int MANY_SESSIONS = 200;
#endif

// How a session is started: on a terminal of `columns` by `rows`, or on pipes with 0 and 0.
struct session_setup {
    int columns = 80;
    int rows = 24;
    bool keep_cr = false;
    int pace_ms = LIBRARY_PACE;
    std::vector<std::string> environment; // empty: the test's own
};

tap_session *start_on(const session_setup &setup, const std::vector<std::string> &args)
{
    tap_launcher *launcher = tap_launcher_new();
    EXPECT_NE(launcher, nullptr);
    if (launcher == nullptr)
        return nullptr;
    std::vector<char *> environment;
    for (const std::string &entry : setup.environment)
        environment.push_back(const_cast<char *>(entry.c_str()));
    environment.push_back(nullptr);
    bool set = tap_launcher_set_server(launcher, TAPLINE_PATH) == 0 &&
               tap_launcher_set_terminal(launcher, setup.columns, setup.rows) == 0 &&
               tap_launcher_set_keep_carriage_returns(launcher, setup.keep_cr ? 1 : 0) == 0 &&
               (setup.pace_ms == LIBRARY_PACE ||
                tap_launcher_set_poll_interval(launcher, setup.pace_ms) == 0) &&
               (setup.environment.empty() ||
                tap_launcher_set_environment(launcher, environment.data()) == 0);
    EXPECT_TRUE(set) << std::strerror(errno);
    tap_session *session = set ? start_launched(launcher, args) : nullptr;
    int error = errno;
    tap_launcher_free(launcher);
    errno = error;
    return session;
}

tap_session *start_on_terminal(const std::vector<std::string> &args)
{
    return start_on(session_setup{}, args);
}

// The test's environment without the entries named, with `added` after it.
std::vector<std::string> environment_with(const std::vector<std::string> &dropped,
                                          const std::vector<std::string> &added)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        bool drop = false;
        for (const std::string &name : dropped)
            drop = drop || text.rfind(name + "=", 0) == 0;
        if (!drop)
            entries.push_back(text);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    return entries;
}

// Pumps the session to the end of a sound stream and finishes it: its status.
int run_to_end(tap_session *session, std::vector<seen_record> *records)
{
    EXPECT_EQ(pump_until(session, records), 0) << tap_session_problem(session, nullptr);
    return tap_session_finish(session);
}

// The output of a whole run of `args`, which must end with `status`.
std::string output_of(const session_setup &setup, const std::vector<std::string> &args,
                      int status = 0)
{
    tap_session *session = start_on(setup, args);
    EXPECT_NE(session, nullptr) << std::strerror(errno);
    if (session == nullptr)
        return "";
    std::vector<seen_record> records;
    EXPECT_EQ(run_to_end(session, &records), status);
    expect_whole_run(records, status);
    return joined_output(records);
}

std::vector<std::string> child_steps(const std::vector<std::string> &steps)
{
    std::vector<std::string> args{HELPER_CHILD_PATH};
    args.insert(args.end(), steps.begin(), steps.end());
    return args;
}

// The descriptors open in this process, as numbers.
std::string open_descriptors()
{
    std::string list;
    for (int fd = 0; fd <= HIGHEST_LISTED_FD; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            list += std::to_string(fd) + " ";
    }
    return list;
}

// The program leads a session of its own, on the terminal as its 0, 1 and 2 and in its
// foreground, and holds nothing else: neither side of its own terminal, nor another session's.
TEST(TapclientTerminal, TheProgramLeadsItsSessionOnTheTerminalAndHoldsNothingElse)
{
    tap_session *other = start_on_terminal({"cat"});
    ASSERT_NE(other, nullptr) << std::strerror(errno);
    EXPECT_EQ(output_of(session_setup{}, child_steps({"job", "on-terminal", "fds"})),
              "leader\nterminals 0 1 2, foreground\nfds 0 1 2\n");
    std::vector<seen_record> records;
    EXPECT_EQ(tap_session_close_input(other), 0);
    EXPECT_EQ(run_to_end(other, &records), 0);
}

// The launcher's settings replace any the editor's environment holds, and reach tapline
// alone: the program sees none of them.
TEST(TapclientTerminal, TheLaunchersSettingsReachTaplineAlone)
{
    session_setup setup;
    setup.keep_cr = true;
    setup.environment =
        environment_with({}, {"TAPLINE_TERMINAL=0", "TAPLINE_KEEP_CR=0", "TAPLINE_POLL_MS=slow"});
    EXPECT_EQ(output_of(setup, {"sh", "-c",
                                "printf 'x\\ry\\n'; [ -t 0 ] && echo terminal; "
                                "env | grep ^TAPLINE_; true"}),
              "x\ry\nterminal\n");
}

// What `stty -a` shows of one mode, as a word of its output: a flag with its "-" when it is
// off, a character as "name = key;".
struct mode_case : named_case {
    const char *shown;
};

const mode_case MODE_CASES[] = {
    {"NoEcho", "-echo "},
    {"LineFeedNotTurnedIntoCarriageReturnAndLineFeed", "-onlcr "},
    {"CanonicalInput", "icanon "},
    {"KeysGiveSignals", "isig "},
    {"Utf8Input", "iutf8 "},
    {"NoFlowControl", "-ixon "},
    {"EndOfFileIsControlD", "eof = ^D;"},
    {"InterruptIsControlC", "intr = ^C;"},
    {"QuitIsControlBackslash", "quit = ^\\;"},
    {"SuspendIsControlZ", "susp = ^Z;"},
    {"EraseIsDelete", "erase = ^?;"},
};

class TapclientTerminalModes : public case_test<mode_case> {
protected:
    // One program shows them all; its lines joined into one, so that each word stands
    // between spaces.
    static void SetUpTestSuite()
    {
        std::string output = output_of(session_setup{}, {"stty", "-a"});
        shown.assign(1, ' ');
        for (char c : output)
            shown += c == '\n' ? ' ' : c;
        shown += ' ';
    }
    static std::string shown;
};

std::string TapclientTerminalModes::shown;

TEST_P(TapclientTerminalModes, AreAnEditorBuffersFromTheStart)
{
    EXPECT_NE(shown.find(std::string(" ") + GetParam().shown), std::string::npos) << shown;
}

INSTANTIATE_CASES(Modes, TapclientTerminalModes, MODE_CASES);

struct size_case : named_case {
    int columns;
    int rows;
};

const size_case SIZE_CASES[] = {
    {"Usual", 80, 24},
    {"Smallest", 1, 1},
    {"Largest", 65535, 65535},
    {"Wide", 200, 50},
};

using TapclientTerminalSize = case_test<size_case>;

TEST_P(TapclientTerminalSize, IsTheOneAskedFor)
{
    const size_case &c = GetParam();
    session_setup setup;
    setup.columns = c.columns;
    setup.rows = c.rows;
    EXPECT_EQ(output_of(setup, {"stty", "size"}),
              std::to_string(c.rows) + " " + std::to_string(c.columns) + "\n");
}

INSTANTIATE_CASES(Sizes, TapclientTerminalSize, SIZE_CASES);

// The kernel tells the program's group, which finds the new size.
TEST(TapclientTerminal, AResizeSignalsTheProgramWithTheNewSize)
{
    tap_session *session = start_on_terminal(
        {"sh", "-c", "trap 'stty size; exit 0' WINCH; echo ready; while :; do sleep 1; done"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    ASSERT_EQ(pump_until(session, &records, "ready\n"), 1);
    EXPECT_EQ(tap_session_resize(session, 100, 40), 0) << std::strerror(errno);
    EXPECT_EQ(run_to_end(session, &records), 0);
    EXPECT_EQ(joined_output(records), "ready\n40 100\n");
}

struct output_case : named_case {
    bool terminal;
    bool keep_cr;
    const char *format; // printf's
    std::string output;
};

const output_case OUTPUT_CASES[] = {
    {"LinesEndInALineFeedAlone", true, false, "a\\nb\\n", "a\nb\n"},
    {"ACarriageReturnIsBlanked", true, false, "x\\ry\\n", "x y\n"},
    {"ACarriageReturnKept", true, true, "x\\ry\\n", "x\ry\n"},
    {"ACarriageReturnKeptOnPipes", false, true, "x\\ry\\n", "x\ry\n"},
    {"ANulEndsTheBlanking", true, false, "a\\rb\\000c\\rd", std::string("a b\0c\rd", 7)},
    {"ANulChangesNothingKept", true, true, "a\\rb\\000c\\rd", std::string("a\rb\0c\rd", 7)},
    {"ProgressLineKept", true, true, "\\r1%%\\r2%%\\r3%%\\n", "\r1%\r2%\r3%\n"},
};

using TapclientTerminalOutput = case_test<output_case>;

TEST_P(TapclientTerminalOutput, ArrivesAsTheProgramWroteItButForCarriageReturns)
{
    const output_case &c = GetParam();
    session_setup setup;
    if (!c.terminal)
        setup.columns = setup.rows = 0;
    setup.keep_cr = c.keep_cr;
    EXPECT_EQ(output_of(setup, {"printf", c.format}), c.output);
}

INSTANTIATE_CASES(Writes, TapclientTerminalOutput, OUTPUT_CASES);

struct input_case : named_case {
    std::string input;
};

const input_case INPUT_CASES[] = {
    {"None", ""},
    {"ALine", "abc\n"},
    {"Lines", "one\ntwo\n"},
    {"APartialLine", "abc"},
    {"LinesAndAPartialOne", "one\ntwo"},
};

using TapclientTerminalInput = case_test<input_case>;

// Sent at once, before the program runs, the input comes back once, not echoed, and the end
// of input ends `cat`, after a partial line too; the terminal's input stays open.
TEST_P(TapclientTerminalInput, ComesBackOnceAndItsEndEndsTheProgram)
{
    const std::string &input = GetParam().input;
    tap_session *session = start_on_terminal({"cat"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    if (!input.empty()) {
        EXPECT_EQ(tap_session_send(session, input.data(), input.size()),
                  static_cast<ssize_t>(input.size()));
    }
    EXPECT_EQ(tap_session_close_input(session), 0) << std::strerror(errno);
    EXPECT_NE(tap_session_input_fd(session), -1) << std::strerror(errno);
    std::vector<seen_record> records;
    EXPECT_EQ(run_to_end(session, &records), 0);
    EXPECT_EQ(joined_output(records), input);
}

INSTANTIATE_CASES(Inputs, TapclientTerminalInput, INPUT_CASES);

// In raw mode the end-of-file character is a byte like any other: closing the input returns
// at once, the program gets the byte, and a signal still ends it.
TEST(TapclientTerminal, EndOfInputInRawModeNeitherHangsNorHoldsTheJob)
{
    tap_session *session = start_on_terminal({"sh", "-c", "stty raw; echo ready; exec cat"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    ASSERT_EQ(pump_until(session, &records, "ready\n"), 1);
    EXPECT_EQ(tap_session_close_input(session), 0) << std::strerror(errno);
    EXPECT_EQ(pump_until(session, &records, "ready\n\x04"), 1);
    EXPECT_EQ(tap_session_signal(session, SIGTERM), 0);
    EXPECT_EQ(run_to_end(session, &records), STATUS_SIGNAL_BASE + SIGTERM);
    expect_whole_run(records, STATUS_SIGNAL_BASE + SIGTERM);
}

// A terminal full of input, its program stopped, has no room for the end-of-file character:
// closing the input says so and leaves it open, and once the program reads again the end is
// sent and reaches it after everything sent before.
TEST(TapclientTerminal, EndOfInputWaitsForRoomOnAFullTerminal)
{
    tap_session *session = start_on_terminal({"sh", "-c", "echo ready; kill -STOP $$; exec cat"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    ASSERT_EQ(pump_until(session, &records, "ready\n"), 1);
    ASSERT_TRUE(await_state(tap_session_program_id(session), true));
    std::string lines;
    for (int line = 0; line < 64; ++line)
        lines += std::to_string(line) + std::string(60, '.') + "\n";
    // Full once a send finds no room and none comes back: the kernel moves what the master
    // took on to the other side a moment later, which can make room again at first.
    std::string sent;
    test_deadline filling;
    for (;;) {
        ssize_t taken = tap_session_send(session, lines.data(), lines.size());
        if (taken > 0) {
            sent.append(lines, 0, static_cast<std::size_t>(taken));
            continue;
        }
        ASSERT_EQ(errno, EAGAIN);
        pollfd room{tap_session_input_fd(session), POLLOUT, 0};
        if (poll(&room, 1, SETTLE_MS) == 0 || filling.passed())
            break;
    }
    ASSERT_FALSE(filling.passed()) << "the terminal never filled";
    errno = 0;
    EXPECT_EQ(tap_session_close_input(session), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_NE(tap_session_input_fd(session), -1);
    EXPECT_EQ(tap_session_signal(session, SIGCONT), 0);
    test_deadline deadline;
    int closed;
    while ((closed = tap_session_close_input(session)) == -1 && errno == EAGAIN &&
           !deadline.passed()) {
        pollfd watched[2] = {{tap_session_input_fd(session), POLLOUT, 0},
                             {tap_session_fd(session), POLLIN, 0}};
        poll(watched, 2, POLL_STEP_MS);
        ASSERT_EQ(tap_session_pump(session, collect_record, &records), 1);
    }
    EXPECT_EQ(closed, 0) << std::strerror(errno);
    EXPECT_EQ(run_to_end(session, &records), 0);
    EXPECT_TRUE(joined_output(records) == "ready\n" + sent);
}

struct drain_case : named_case {
    int pace_ms;
    int lines; // `seq`'s
};

// At the designed pace a look takes one block: a smaller output ends in reasonable time.
const drain_case DRAIN_CASES[] = {
    {"NoFixedPace", 0, 200000},
    {"DesignedPace", DESIGNED_PACE_MS, 2000},
};

using TapclientTerminalDrain = case_test<drain_case>;

// Every byte the program wrote comes before the exit record, in every one of many runs side by
// side, however much of it was still between the two sides of the terminal at the end.
TEST_P(TapclientTerminalDrain, EveryByteComesBeforeTheExitRecord)
{
    const drain_case &c = GetParam();
    session_setup setup;
    setup.pace_ms = c.pace_ms;
    std::vector<tap_session *> sessions;
    for (int run = 0; run < DRAIN_RUNS; ++run) {
        sessions.push_back(start_on(setup, {"seq", std::to_string(c.lines)}));
        ASSERT_NE(sessions.back(), nullptr) << std::strerror(errno);
    }
    std::vector<std::vector<seen_record>> records(sessions.size());
    std::vector<int> pumped(sessions.size(), 1);
    test_deadline deadline(2 * TEST_DEADLINE_SECONDS);
    for (;;) {
        std::vector<pollfd> watched;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (pumped[i] == 1)
                watched.push_back({tap_session_fd(sessions[i]), POLLIN, 0});
        }
        if (watched.empty() || deadline.passed())
            break;
        poll(watched.data(), watched.size(), POLL_STEP_MS);
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (pumped[i] == 1)
                pumped[i] = tap_session_pump(sessions[i], collect_record, &records[i]);
        }
    }
    std::string expected;
    for (int line = 1; line <= c.lines; ++line)
        expected += std::to_string(line) + "\n";
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_EQ(pumped[i], 0) << "run " << i;
        std::string output = joined_output(records[i]);
        EXPECT_EQ(output.size(), expected.size()) << "run " << i;
        EXPECT_TRUE(output == expected) << "run " << i;
        expect_whole_run(records[i], 0);
        EXPECT_EQ(tap_session_finish(sessions[i]), 0);
    }
}

INSTANTIATE_CASES(Paces, TapclientTerminalDrain, DRAIN_CASES);

const std::vector<std::string> READY_THEN_SLEEP = {"sh", "-c",
                                                   "ulimit -c 0; echo ready; exec sleep 30"};

struct status_case : named_case {
    std::vector<std::string> program;
    int signal_number; // sent once it is ready; 0: none
    int status;
};

const status_case STATUS_CASES[] = {
    {"Exit42", {"sh", "-c", "exit 42"}, 0, 42},
    {"Terminate", READY_THEN_SLEEP, SIGTERM, STATUS_SIGNAL_BASE + SIGTERM},
    {"Interrupt", READY_THEN_SLEEP, SIGINT, STATUS_SIGNAL_BASE + SIGINT},
    {"Quit", READY_THEN_SLEEP, SIGQUIT, STATUS_SIGNAL_BASE + SIGQUIT},
    {"Kill", READY_THEN_SLEEP, SIGKILL, STATUS_SIGNAL_BASE + SIGKILL},
};

using TapclientTerminalStatus = case_test<status_case>;

// The keys' signals go to the foreground group, the others through tapline; SIGKILL ends
// tapline too, whose stream then has no exit record.
TEST_P(TapclientTerminalStatus, IsThePrograms)
{
    const status_case &c = GetParam();
    tap_session *session = start_on_terminal(c.program);
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    if (c.signal_number != 0) {
        ASSERT_EQ(pump_until(session, &records, "ready\n"), 1);
        EXPECT_EQ(tap_session_signal(session, c.signal_number), 0) << std::strerror(errno);
    }
    if (c.signal_number == SIGKILL) {
        EXPECT_EQ(pump_until(session, &records), -1);
        EXPECT_EQ(tap_session_finish(session), c.status);
        return;
    }
    EXPECT_EQ(run_to_end(session, &records), c.status);
    expect_whole_run(records, c.status);
}

INSTANTIATE_CASES(Ends, TapclientTerminalStatus, STATUS_CASES);

void type(tap_session *session, const std::string &line)
{
    EXPECT_EQ(tap_session_send(session, line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
}

// An interactive shell on the terminal, its prompt known and no escape sequences asked for,
// running `command` once it has prompted, until the output shows `shown`. The shell echoes
// what it reads itself: what is awaited is never in the command's own text.
tap_session *bash_running(const std::string &command, const std::string &shown,
                          std::vector<seen_record> *records)
{
    session_setup setup;
    setup.environment = environment_with({"PS1", "TERM"}, {"PS1=prompt> ", "TERM=dumb"});
    tap_session *session = start_on(setup, {"bash", "--norc", "--noprofile", "-i"});
    EXPECT_NE(session, nullptr) << std::strerror(errno);
    if (session == nullptr)
        return nullptr;
    EXPECT_EQ(pump_until(session, records, "prompt> "), 1);
    type(session, command + "\n");
    EXPECT_EQ(pump_until(session, records, shown), 1);
    return session;
}

struct key_signal_case : named_case {
    int signal_number;
};

const key_signal_case KEY_SIGNAL_CASES[] = {
    {"Interrupt", SIGINT},
    {"Quit", SIGQUIT},
    {"Suspend", SIGTSTP},
};

using TapclientTerminalShell = case_test<key_signal_case>;

// The signal reaches the command the shell runs in the foreground, in a group of its own, and
// the shell lives on to answer the next command; had it missed, that command would wait for the
// long sleep.
TEST_P(TapclientTerminalShell, AKeysSignalEndsTheCommandAndTheShellAnswers)
{
    if (found_on_path("bash").empty())
        GTEST_SKIP() << "bash is not installed";
    std::vector<seen_record> records;
    tap_session *session = bash_running(
        "ulimit -c 0; sh -c 'echo sleeping-$((1+1)); exec sleep 1000'", "sleeping-2\n", &records);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(tap_session_signal(session, GetParam().signal_number), 0) << std::strerror(errno);
    type(session, "echo answer-$((6*7))\n");
    EXPECT_EQ(pump_until(session, &records, "answer-42\n"), 1);
    EXPECT_EQ(tap_session_signal(session, SIGKILL), 0);
    pump_until(session, &records);
    EXPECT_EQ(tap_session_finish(session), STATUS_SIGNAL_BASE + SIGKILL);
}

INSTANTIATE_CASES(Keys, TapclientTerminalShell, KEY_SIGNAL_CASES);

// What is asked of a session on a terminal once its program has ended, and the error: the
// same as on pipes, whether the session holds a copy of the terminal or not.
struct ended_case : named_case {
    long (*call)(tap_session *);
    int error;
    bool exit_record_read; // else the program has only been seen gone
};

long send_a_line(tap_session *session)
{
    return tap_session_send(session, "x\n", 2);
}

const ended_case ENDED_CASES[] = {
    {"SendAfterTheExitRecord", send_a_line, EPIPE, true},
    {"SendOnceGone", send_a_line, EPIPE, false},
    {"InterruptAfterTheExitRecord",
     [](tap_session *s) { return long{tap_session_signal(s, SIGINT)}; }, ESRCH, true},
    {"QuitAfterTheExitRecord", [](tap_session *s) { return long{tap_session_signal(s, SIGQUIT)}; },
     ESRCH, true},
    {"SuspendAfterTheExitRecord",
     [](tap_session *s) { return long{tap_session_signal(s, SIGTSTP)}; }, ESRCH, true},
    {"InterruptOnceGone", [](tap_session *s) { return long{tap_session_signal(s, SIGINT)}; }, ESRCH,
     false},
};

using TapclientTerminalEnded = case_test<ended_case>;

TEST_P(TapclientTerminalEnded, FailsAsOnPipes)
{
    const ended_case &c = GetParam();
    signal(SIGPIPE, SIG_DFL);
    // The program waits for a line, so that its id is learned while it still runs.
    tap_session *session = start_on_terminal({"sh", "-c", "echo ready; read line; exit 3"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    if (c.exit_record_read) {
        ASSERT_EQ(tap_session_send(session, "go\n", 3), 3) << std::strerror(errno);
        EXPECT_EQ(pump_until(session, &records), 0);
    } else {
        ASSERT_EQ(pump_until(session, &records, "ready\n"), 1);
        pid_t program = tap_session_program_id(session);
        ASSERT_GT(program, 0) << std::strerror(errno);
        ASSERT_EQ(tap_session_send(session, "go\n", 3), 3) << std::strerror(errno);
        test_deadline deadline;
        while (process_state(program) != '?' && !deadline.passed())
            sleep_ms(STATE_STEP_MS);
        EXPECT_EQ(process_state(program), '?');
    }
    errno = 0;
    EXPECT_EQ(c.call(session), -1);
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
    pump_until(session, &records);
    EXPECT_EQ(tap_session_finish(session), 3);
}

INSTANTIATE_CASES(Calls, TapclientTerminalEnded, ENDED_CASES);

// SIGKILL ends the foreground command of an interactive shell as well, in a group of its own,
// which would otherwise outlive the job: this one ignores the hangup.
TEST(TapclientTerminal, KillEndsTheShellsForegroundCommand)
{
    if (found_on_path("bash").empty())
        GTEST_SKIP() << "bash is not installed";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::vector<seen_record> records;
    tap_session *session =
        bash_running("sh -c 'trap \"\" HUP; echo \"<$$>\"; exec sleep 1000'", ">\n", &records);
    ASSERT_NE(session, nullptr);
    std::smatch found;
    std::string output = joined_output(records);
    bool listed = std::regex_search(output, found, std::regex("<([0-9]+)>\n"));
    EXPECT_EQ(tap_session_signal(session, SIGKILL), 0);
    pump_until(session, &records);
    EXPECT_EQ(tap_session_finish(session), STATUS_SIGNAL_BASE + SIGKILL);
    EXPECT_TRUE(listed) << output;
    if (listed) {
        EXPECT_TRUE(ends_in_time(static_cast<pid_t>(std::stol(found[1].str()))));
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// On a terminal, Python writes each line as it prints it, with nothing in its environment to
// ask for that: here it waits for an answer to each line, which never comes unless the line
// has arrived.
TEST(TapclientTerminal, PythonsLinesArriveAsTheyArePrinted)
{
    if (found_on_path("python3").empty())
        GTEST_SKIP() << "python3 is not installed";
    constexpr int LINES = 5;
    session_setup setup;
    setup.environment = environment_with({"PYTHONUNBUFFERED"}, {});
    tap_session *session = start_on(setup, {"python3", "-c",
                                            "import sys, time\n"
                                            "for i in range(" +
                                                std::to_string(LINES) +
                                                "):\n"
                                                "    time.sleep(0.2)\n"
                                                "    print('line', i)\n"
                                                "    sys.stdin.readline()\n"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    for (int line = 0; line < LINES; ++line) {
        ASSERT_EQ(pump_until(session, &records, "line " + std::to_string(line) + "\n"), 1);
        type(session, "\n");
    }
    EXPECT_EQ(run_to_end(session, &records), 0);
}

struct background_case : named_case {
    const char *script; // prints the background process's id as "<ID>" when it outlives the
                        // hangup
};

const background_case BACKGROUND_CASES[] = {
    {"ASleep", "(sleep 30 &); echo up"},
    {"ASleepThatIgnoresTheHangup", "(trap '' HUP; exec sleep 30) & echo \"<$!>\""},
    {"AWriterThatIgnoresTheHangup", "(trap '' HUP; exec yes) & echo \"<$!>\""},
};

using TapclientTerminalBackground = subreaper_case_test<background_case>;

// A process left in the background with the terminal open holds neither the exit record nor
// tapline's end.
TEST_P(TapclientTerminalBackground, HoldsNeitherTheExitRecordNorTapline)
{
    tap_session *session = start_on_terminal({"sh", "-c", GetParam().script});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    EXPECT_EQ(run_to_end(session, &records), 0);
    expect_whole_run(records, 0);
    std::smatch found;
    std::string output = joined_output(records);
    if (std::regex_search(output, found, std::regex("<([0-9]+)>"))) {
        pid_t left = static_cast<pid_t>(std::stol(found[1].str()));
        kill(left, SIGKILL);
        wait_program(left);
    }
}

INSTANTIATE_CASES(Processes, TapclientTerminalBackground, BACKGROUND_CASES);

// Each session's terminal goes with it, started or refused.
TEST(TapclientTerminal, ManySessionsLeaveNoDescriptorBehind)
{
    std::string before = open_descriptors();
    for (int run = 0; run < MANY_SESSIONS; ++run) {
        bool starts = run % 2 == 0;
        tap_session *session = start_on_terminal({starts ? "true" : "/nonexistent/program"});
        ASSERT_NE(session, nullptr) << std::strerror(errno);
        std::vector<seen_record> records;
        EXPECT_EQ(run_to_end(session, &records), starts ? 0 : 254) << "run " << run;
    }
    EXPECT_EQ(open_descriptors(), before);
}

// 1 MB of input, which a program echoes ten times over, sent while the editor reads nothing
// for a while: a send that finds the terminal full returns at once, and once the editor reads
// again all comes through, nothing lost and nothing held.
TEST(TapclientTerminal, InputAndOutputAtOnceNeverDeadlock)
{
    constexpr int LINES = 10000;
    constexpr int COPIES = 10;
    constexpr int IDLE_SECONDS = 2;
    std::string input;
    for (int line = 0; line < LINES; ++line) {
        std::string number = std::to_string(line);
        input += number + std::string(99 - number.size(), '.') + "\n";
    }
    std::string expected;
    for (std::size_t at = 0; at < input.size(); at += 100) {
        for (int copy = 0; copy < COPIES; ++copy)
            expected.append(input, at, 100);
    }
    tap_session *session = start_on_terminal(
        {"awk", "{ for (i = 0; i < " + std::to_string(COPIES) + "; i++) print }"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::size_t sent = 0;
    auto send_some = [&] {
        ssize_t taken = tap_session_send(session, input.data() + sent, input.size() - sent);
        if (taken > 0)
            sent += static_cast<std::size_t>(taken);
        else
            EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
    };
    test_deadline idle(IDLE_SECONDS);
    while (!idle.passed() && sent < input.size()) {
        send_some();
        pollfd room{tap_session_input_fd(session), POLLOUT, 0};
        poll(&room, 1, idle.milliseconds_left());
    }
    EXPECT_LT(sent, input.size()) << "the terminal and the job held all the input";
    std::vector<seen_record> records;
    test_deadline deadline(2 * TEST_DEADLINE_SECONDS);
    while (sent < input.size() && !deadline.passed()) {
        pollfd watched[2] = {{tap_session_input_fd(session), POLLOUT, 0},
                             {tap_session_fd(session), POLLIN, 0}};
        poll(watched, 2, POLL_STEP_MS);
        send_some();
        ASSERT_EQ(tap_session_pump(session, collect_record, &records), 1);
    }
    EXPECT_EQ(sent, input.size());
    EXPECT_EQ(tap_session_close_input(session), 0) << std::strerror(errno);
    EXPECT_EQ(run_to_end(session, &records), 0);
    std::string output = joined_output(records);
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected);
}

// A mount of the terminals' file system of its own, holding at most `most` terminals, in a new
// mount namespace (and a user namespace, unless the test runs as root): "" once made, else
// why not. Only in a process of one thread, such as a forked editor.
std::string private_terminals(int most)
{
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) == -1)
            return std::string("unshare: ") + std::strerror(errno);
    } else {
        std::string uid = std::to_string(geteuid());
        std::string gid = std::to_string(getegid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == -1)
            return std::string("unshare: ") + std::strerror(errno);
        int setgroups = open("/proc/self/setgroups", O_WRONLY);
        bool mapped = setgroups != -1 && write_all(setgroups, "deny", 4) == 0;
        for (const auto &[file, id] :
             {std::pair{"/proc/self/uid_map", uid}, std::pair{"/proc/self/gid_map", gid}}) {
            std::string map = "0 " + id + " 1";
            int fd = open(file, O_WRONLY);
            mapped = mapped && fd != -1 && write_all(fd, map.data(), map.size()) == 0;
            if (fd != -1)
                close(fd);
        }
        if (setgroups != -1)
            close(setgroups);
        if (!mapped)
            return "no identity in the user namespace";
    }
    std::string options = "newinstance,ptmxmode=0666,max=" + std::to_string(most);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1 ||
        mount("devpts", "/dev/pts", "devpts", 0, options.c_str()) == -1 ||
        mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) == -1)
        return std::string("mount: ") + std::strerror(errno);
    return "";
}

// The editor's part, in a forked process: every terminal of its own instance taken, a start
// asking for one; then, with one free again, the same start.
std::string start_past_the_terminal_limit()
{
    std::string why = private_terminals(1);
    if (!why.empty())
        return "skip: " + why;
    int held = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held == -1)
        return std::string("skip: no terminal in the instance: ") + std::strerror(errno);
    std::string before = open_descriptors();
    errno = 0;
    tap_session *session = start_on_terminal({"true"});
    std::string report = session == nullptr ? std::string("no session: ") + std::strerror(errno)
                                            : std::string("a session");
    report += open_descriptors() == before ? ", nothing left open" : ", descriptors left open";
    if (session != nullptr)
        tap_session_finish(session);
    close(held);
    session = start_on_terminal({"sh", "-c", "exit 5"});
    std::vector<seen_record> records;
    report += "; then " + std::to_string(session != nullptr ? run_to_end(session, &records) : -1);
    return report;
}

TEST(TapclientTerminalUnavailable, TheLimitReachedGivesNoSessionWithItsErrno)
{
    std::string report = in_forked_editor(start_past_the_terminal_limit, TEST_DEADLINE_SECONDS);
    if (report.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report,
              std::string("no session: ") + std::strerror(ENOSPC) + ", nothing left open; then 5");
}

// The editor's part, in a forked process: starts with room for no descriptor at all, then for
// one more each time, until a session starts. Reports each start refused otherwise than with
// EMFILE, or that left a descriptor open, and the room the session needed.
std::string start_with_room_for_few_descriptors()
{
    constexpr int ROOM_MOST = 32;
    rlimit kept{};
    getrlimit(RLIMIT_NOFILE, &kept);
    int lowest_free = 0;
    while (fcntl(lowest_free, F_GETFD) != -1)
        ++lowest_free;
    std::string report;
    for (int room = 0; room <= ROOM_MOST; ++room) {
        std::string before = open_descriptors();
        rlimit few{static_cast<rlim_t>(lowest_free + room), kept.rlim_max};
        setrlimit(RLIMIT_NOFILE, &few);
        errno = 0;
        tap_session *session = start_on_terminal({"true"});
        int error = errno;
        setrlimit(RLIMIT_NOFILE, &kept);
        if (session != nullptr) {
            std::vector<seen_record> records;
            pump_until(session, &records);
            tap_session_finish(session);
            return report + "a session with room for " + std::to_string(room);
        }
        if (error != EMFILE)
            report += std::to_string(room) + ": " + std::strerror(error) + "\n";
        if (open_descriptors() != before)
            report += std::to_string(room) + ": left open\n";
    }
    return report + "no session";
}

TEST(TapclientTerminalUnavailable, NoDescriptorForItGivesNoSessionAndLeavesNothingOpen)
{
    std::string report =
        in_forked_editor(start_with_room_for_few_descriptors, 2 * TEST_DEADLINE_SECONDS);
    EXPECT_TRUE(std::regex_match(report, std::regex("a session with room for [1-9][0-9]*")))
        << report;
}

struct terminal_misuse_case : named_case {
    int columns;
    int rows;
};

const terminal_misuse_case TERMINAL_MISUSE_CASES[] = {
    {"NoColumns", 0, 24},        {"NoRows", 80, 0},
    {"NegativeColumns", -1, 24}, {"NegativeRows", 80, -24},
    {"TooWide", 65536, 24},      {"TooTall", 80, 65536},
    {"FarTooWide", INT_MAX, 1},  {"FarTooNarrow", INT_MIN, 1},
};

using TapclientTerminalMisuse = case_test<terminal_misuse_case>;

// A size out of range is refused by the launcher and by a resize alike, and changes nothing.
TEST_P(TapclientTerminalMisuse, ASizeOutOfRangeIsRefused)
{
    const terminal_misuse_case &c = GetParam();
    tap_launcher *launcher = tap_launcher_new();
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(tap_launcher_set_server(launcher, TAPLINE_PATH), 0);
    ASSERT_EQ(tap_launcher_set_terminal(launcher, 30, 10), 0);
    errno = 0;
    EXPECT_EQ(tap_launcher_set_terminal(launcher, c.columns, c.rows), -1);
    EXPECT_EQ(errno, EINVAL);
    tap_session *session = start_launched(launcher, {"sh", "-c", "read line; stty size"});
    tap_launcher_free(launcher);
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    errno = 0;
    EXPECT_EQ(tap_session_resize(session, c.columns, c.rows), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(tap_session_send(session, "\n", 1), 1);
    std::vector<seen_record> records;
    EXPECT_EQ(run_to_end(session, &records), 0);
    EXPECT_EQ(joined_output(records), "10 30\n");
}

INSTANTIATE_CASES(Sizes, TapclientTerminalMisuse, TERMINAL_MISUSE_CASES);

TEST(TapclientTerminalMisuse, CallsWithoutATerminalOrOutOfRangeAreRefused)
{
    tap_session *session = start_session({"cat"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    errno = 0;
    EXPECT_EQ(tap_session_resize(session, 80, 24), -1);
    EXPECT_EQ(errno, ENOTTY);
    std::vector<seen_record> records;
    EXPECT_EQ(tap_session_close_input(session), 0);
    EXPECT_EQ(run_to_end(session, &records), 0);
    errno = 0;
    EXPECT_EQ(tap_session_resize(nullptr, 80, 24), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(tap_launcher_set_terminal(nullptr, 80, 24), -1);
    EXPECT_EQ(errno, EINVAL);
    tap_launcher *launcher = tap_launcher_new();
    ASSERT_NE(launcher, nullptr);
    for (int keep : {-1, 2, INT_MAX}) {
        errno = 0;
        EXPECT_EQ(tap_launcher_set_keep_carriage_returns(launcher, keep), -1) << keep;
        EXPECT_EQ(errno, EINVAL);
    }
    tap_launcher_free(launcher);
    errno = 0;
    EXPECT_EQ(tap_launcher_set_keep_carriage_returns(nullptr, 1), -1);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
