// The editor holds the whole job through a session: every signal reaches the program's group
// and leaves tapline running, SIGKILL ends every process of the job and nothing else, the
// program's full id is known, and a stopped tapline or job cannot hold tap_session_finish.
// tapdump --run passes a shell's job control on to its job.
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/sched.h>
#include <mutex>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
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
#include "tests/leftover_processes.h"
#include "tests/process_harness.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

namespace {

constexpr int POLL_STEP_MS = 1000;
constexpr int STATE_STEP_MS = 10;
constexpr int FIRST_REAL_TIME = 34; // SIGRTMIN as the C library leaves it to programs
constexpr int LAST_SIGNAL = 64;
constexpr int FIRST_INTERNAL = 32; // the C library's own two, which it lets no program set
constexpr int LAST_INTERNAL = 33;
constexpr char SUSPEND_KEY = '\x1a';
constexpr char END_OF_FILE_KEY = '\x04';
constexpr int EXIT_NOT_ROOT = 5; // the forked editor could not make a pid namespace

// Pumps until the start record has come; false when the stream ended first.
bool pump_until_start(tap_session *session, std::vector<seen_record> *records)
{
    test_deadline deadline;
    int pumped = 1;
    while (pumped == 1 && records->empty() && !deadline.passed()) {
        pollfd watched{tap_session_fd(session), POLLIN, 0};
        poll(&watched, 1, POLL_STEP_MS);
        pumped = tap_session_pump(session, collect_record, records);
    }
    return !records->empty() && records->front().kind == TAP_START;
}

// Waits, without reaping it, until tapline has ended; a test failure past the deadline.
void await_tapline_end(tap_session *session)
{
    pid_t tapline = tap_session_server_id(session);
    test_deadline deadline;
    siginfo_t ended{};
    while (waitid(P_PID, static_cast<id_t>(tapline), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == 0 && !deadline.passed())
        sleep_ms(STATE_STEP_MS);
    EXPECT_NE(ended.si_pid, 0) << "tapline " << tapline << " had not ended within "
                               << deadline.seconds << " s";
}

// A stopped tapline would hold tap_session_finish: past the deadline it is killed instead.
int finish_session(tap_session *session)
{
    pid_t tapline = tap_session_server_id(session);
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> held(lock);
        if (!finished.wait_until(held, test_deadline().at, [&] { return done; })) {
            ADD_FAILURE() << "tap_session_finish still waits for tapline";
            kill(tapline, SIGKILL);
        }
    });
    int status = tap_session_finish(session);
    {
        std::lock_guard<std::mutex> held(lock);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    return status;
}

std::vector<std::string> counter_of(int signal_number)
{
    return {SIGNAL_COUNTER_PATH, std::to_string(signal_number), "1"};
}

struct reached_case : named_case {
    int signal_number;
};

// Signals that tapline itself would be stopped or killed by, or would drop.
const reached_case REACHED_CASES[] = {
    {"TerminalStop", SIGTSTP},
    {"TerminalRead", SIGTTIN},
    {"TerminalWrite", SIGTTOU},
    {"Alarm", SIGALRM},
    {"Continue", SIGCONT},
    {"WindowChange", SIGWINCH},
    {"BrokenPipe", SIGPIPE},
    {"ChildEnded", SIGCHLD},
    {"FirstRealTime", FIRST_REAL_TIME},
    {"LastRealTime", LAST_SIGNAL},
};

using TapclientJobSignal = case_test<reached_case>;

// The program gets the signal once and ends as it chose; tapline goes on and ends soundly.
TEST_P(TapclientJobSignal, ReachesTheProgramAndNotTapline)
{
    const reached_case &c = GetParam();
    tap_session *session = start_session(counter_of(c.signal_number));
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    ASSERT_EQ(pump_until(session, &records, "counting\n"), 1);
    EXPECT_EQ(tap_session_signal(session, c.signal_number), 0) << std::strerror(errno);
    EXPECT_EQ(pump_until(session, &records), 0) << tap_session_problem(session, nullptr);
    std::string got = "got " + std::to_string(c.signal_number) + " 1\n";
    EXPECT_EQ(joined_output(records), "counting\n" + got + "total 1\n");
    expect_whole_run(records, 0);
    EXPECT_EQ(finish_session(session), 0);
}

INSTANTIATE_CASES(Signals, TapclientJobSignal, REACHED_CASES);

TEST(TapclientJobSignal, NumbersOutsideTheKernelsAreRefused)
{
    tap_session *session = start_session({"cat"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    for (int wrong : {-1, LAST_SIGNAL + 1}) {
        errno = 0;
        EXPECT_EQ(tap_session_signal(session, wrong), -1) << wrong;
        EXPECT_EQ(errno, EINVAL) << wrong;
    }
    EXPECT_EQ(tap_session_close_input(session), 0);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    EXPECT_EQ(finish_session(session), 0);
}

// A program that stops itself is resumed by the editor's SIGCONT.
TEST(TapclientJobSignal, AProgramThatStoppedItselfResumes)
{
    tap_session *session = start_session({"sh", "-c", "echo $$; kill -STOP $$; echo after"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    ASSERT_EQ(pump_until(session, &records, "\n"), 1);
    pid_t program = static_cast<pid_t>(std::stol(joined_output(records)));
    ASSERT_TRUE(await_state(program, true));
    EXPECT_EQ(tap_session_signal(session, SIGCONT), 0);
    EXPECT_EQ(pump_until(session, &records), 0);
    EXPECT_EQ(joined_output(records), std::to_string(program) + "\nafter\n");
    EXPECT_EQ(finish_session(session), 0);
}

struct pause_case : named_case {
    bool before_the_start; // SIGSTOP asked for at once, so held until the start record
};

const pause_case PAUSE_CASES[] = {
    {"WhileWriting", false},
    {"HeldUntilTheStart", true},
};

using TapclientJobPause = case_test<pause_case>;

// Far more output than the program's pipe, tapline's read and the record channel hold
// together (about 2 MB against some 384 KiB), so the program is still writing when it is stopped
// and resumed: the program stops and tapline does not, and every line still comes, once, in
// order.
TEST_P(TapclientJobPause, StopsTheProgramAloneAndLosesNoOutput)
{
    constexpr int LINES = 300000;
    tap_launcher *launcher = tap_launcher_new();
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(tap_launcher_set_server(launcher, TAPLINE_PATH), 0);
    ASSERT_EQ(tap_launcher_set_poll_interval(launcher, 0), 0);
    tap_session *session = start_launched(launcher, {"seq", std::to_string(LINES)});
    tap_launcher_free(launcher);
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    if (GetParam().before_the_start) {
        EXPECT_EQ(tap_session_signal(session, SIGSTOP), 0);
        ASSERT_TRUE(pump_until_start(session, &records));
    } else {
        ASSERT_EQ(pump_until(session, &records, "1\n"), 1);
        EXPECT_EQ(tap_session_signal(session, SIGSTOP), 0);
    }
    pid_t program = tap_session_program_id(session);
    ASSERT_GT(program, 0) << std::strerror(errno);
    EXPECT_TRUE(await_state(program, true));
    EXPECT_NE(process_state(tap_session_server_id(session)), 'T');
    EXPECT_EQ(tap_session_signal(session, SIGCONT), 0);
    EXPECT_EQ(pump_until(session, &records), 0);
    std::string expected;
    for (int line = 1; line <= LINES; ++line)
        expected += std::to_string(line) + "\n";
    EXPECT_EQ(joined_output(records), expected);
    expect_whole_run(records, 0);
    EXPECT_EQ(finish_session(session), 0);
}

INSTANTIATE_CASES(Moments, TapclientJobPause, PAUSE_CASES);

// When SIGKILL is sent, and what the job has done by then.
enum kill_moment {
    WHILE_RUNNING,
    AFTER_TERMINATE,         // a SIGTERM first, which the job ignores
    AFTER_THE_PROGRAM_ENDED, // the program and tapline have ended; the group lives on
    BEFORE_THE_START_RECORD, // the program runs, and its ids go to a file instead
};

struct kill_case : named_case {
    std::string script; // for sh -c: prints the job's ids, one per line, then "up"
    kill_moment moment;
    int tapline_status;
};

// A program deaf to every signal it can be given but SIGKILL and SIGSTOP, which sleeps.
std::string deaf_program()
{
    std::string command = HELPER_CHILD_PATH;
    for (int signal_number = 1; signal_number <= LAST_SIGNAL; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP &&
            (signal_number < FIRST_INTERNAL || signal_number > LAST_INTERNAL))
            command += " ignore " + std::to_string(signal_number);
    }
    return command + " sleep 300000";
}

// As a parallel build: compilers in the background, a sub-build with its own, and some that
// ignore every signal. Each prints its id; the sub-build, started last, prints "up".
std::string parallel_build()
{
    std::string deaf = deaf_program();
    return "for i in 1 2 3; do sleep 1000 & echo $!; done; " + deaf + " & echo $!; echo $$; " +
           "( trap '' HUP INT QUIT TERM USR1 USR2; sleep 1000 & echo $!; " + deaf +
           " & echo $!; sh -c 'echo $PPID'; echo up; wait ) & wait";
}

const kill_case KILL_CASES[] = {
    {"ParallelBuild", parallel_build(), WHILE_RUNNING, STATUS_SIGNAL_BASE + SIGKILL},
    {"ShellIgnoringTerminate",
     "trap '' TERM INT HUP; sleep 301 & echo $!; sleep 302 & echo $!; echo $$; echo up; wait",
     AFTER_TERMINATE, STATUS_SIGNAL_BASE + SIGKILL},
    {"BackgroundChildAfterTheProgramEnded", "sleep 1001 & echo $!; echo up; read line",
     AFTER_THE_PROGRAM_ENDED, 0},
    {"BeforeTheStartRecordIsRead",
     "exec > \"$0\"; sleep 1003 & echo $!; " + deaf_program() +
         " & echo $!; echo $$; echo up; wait",
     BEFORE_THE_START_RECORD, STATUS_SIGNAL_BASE + SIGKILL},
};

// Waits, not reading the session, until the file holds "up".
std::string await_file_up(const std::string &path)
{
    test_deadline deadline;
    std::string text;
    while (text.find("up\n") == std::string::npos && !deadline.passed()) {
        sleep_ms(STATE_STEP_MS);
        std::ifstream file(path);
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(text.find("up\n"), std::string::npos) << "the job wrote \"" << text << "\"";
    return text;
}

// The job's processes that outlive tapline come to this process, which waits for each.
using TapclientJobKill = subreaper_case_test<kill_case>;

// Every process of the job ends by SIGKILL, whichever ignores what, and whether the program
// and tapline have already ended or the start record has not been read yet.
TEST_P(TapclientJobKill, EndsEveryProcessOfTheJob)
{
    const kill_case &c = GetParam();
    char ids_path[] = "/tmp/tapclient_job_XXXXXX";
    int ids_fd = mkstemp(ids_path);
    ASSERT_NE(ids_fd, -1);
    close(ids_fd);
    tap_session *session = start_session({"sh", "-c", c.script, ids_path});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    std::string listed;
    if (c.moment == BEFORE_THE_START_RECORD) {
        listed = await_file_up(ids_path);
    } else {
        ASSERT_EQ(pump_until(session, &records, "up\n"), 1);
        listed = joined_output(records);
    }
    unlink(ids_path);
    std::vector<pid_t> ids = listed_ids(listed);
    ASSERT_FALSE(ids.empty());
    if (c.moment == AFTER_TERMINATE) {
        EXPECT_EQ(tap_session_signal(session, SIGTERM), 0);
    } else if (c.moment == AFTER_THE_PROGRAM_ENDED) {
        EXPECT_EQ(tap_session_send(session, "\n", 1), 1);
        EXPECT_EQ(pump_until(session, &records), 0);
        await_tapline_end(session);
    }
    EXPECT_EQ(tap_session_signal(session, SIGKILL), 0) << std::strerror(errno);
    if (c.moment != AFTER_THE_PROGRAM_ENDED) {
        EXPECT_NE(pump_until(session, &records), 1);
    }
    EXPECT_EQ(finish_session(session), c.tapline_status);
    for (pid_t id : ids)
        EXPECT_EQ(wait_program(id, TEST_DEADLINE_SECONDS), STATUS_SIGNAL_BASE + SIGKILL)
            << "process " << id;
}

INSTANTIATE_CASES(Jobs, TapclientJobKill, KILL_CASES);

// A process made with the id `pid`, leading a process group of that number, which waits to
// be signalled; -1 with errno set when the kernel refuses (set_tid needs CAP_SYS_ADMIN).
pid_t take_number(pid_t pid)
{
    fd_pair ready = make_pipe();
    clone_args arguments{};
    arguments.exit_signal = SIGCHLD;
    arguments.set_tid = reinterpret_cast<std::uint64_t>(&pid);
    arguments.set_tid_size = 1;
    long made = syscall(SYS_clone3, &arguments, sizeof arguments);
    if (made == 0) {
        setpgid(0, 0);
        close(ready.write);
        pause();
        _exit(0);
    }
    int error = errno;
    close(ready.write);
    char none;
    if (made > 0) {
        EXPECT_EQ(read(ready.read, &none, 1), 0);
    }
    close(ready.read);
    errno = error;
    return static_cast<pid_t>(made);
}

// Once the job's group has gone, its number may be another group's: SIGKILL reaches that
// group no more than tapline's zombie, and says the job has gone.
TEST(TapclientJobKill, NeverReachesAGroupThatTookTheJobsNumber)
{
    tap_session *session = start_session({"sh", "-c", "echo $$; read line"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    ASSERT_EQ(pump_until(session, &records, "\n"), 1);
    pid_t program = static_cast<pid_t>(std::stol(joined_output(records)));
    EXPECT_EQ(tap_session_send(session, "\n", 1), 1);
    EXPECT_EQ(pump_until(session, &records), 0);
    await_tapline_end(session);
    pid_t other = take_number(program);
    if (other == -1) {
        int error = errno;
        tap_session_finish(session);
        GTEST_SKIP() << "cannot make a process with a chosen id: " << std::strerror(error);
    }
    ASSERT_EQ(other, program);
    ASSERT_EQ(getpgid(other), program);
    errno = 0;
    EXPECT_EQ(tap_session_signal(session, SIGKILL), -1);
    EXPECT_EQ(errno, ESRCH);
    errno = 0;
    EXPECT_EQ(tap_session_signal(session, SIGCONT), -1);
    EXPECT_EQ(errno, ESRCH);
    // A SIGKILL sent before this SIGTERM would have ended it first.
    EXPECT_EQ(kill(other, SIGTERM), 0);
    EXPECT_EQ(wait_program(other, TEST_DEADLINE_SECONDS), STATUS_SIGNAL_BASE + SIGTERM);
    EXPECT_EQ(finish_session(session), 0);
}

struct stopped_case : named_case {
    bool tapline; // tapline stopped by another process, else the job through the session
};

const stopped_case STOPPED_CASES[] = {
    {"TaplineStoppedFromOutside", true},
    {"JobStoppedThroughTheSession", false},
};

using TapclientJobFinish = case_test<stopped_case>;

// The stream is abandoned: tapline, continued, finds its reader gone and hangs up the job.
TEST_P(TapclientJobFinish, IsNotHeldByAStoppedTaplineOrJob)
{
    tap_session *session = start_session({"sh", "-c", "echo up; exec cat"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    ASSERT_EQ(pump_until(session, &records, "up\n"), 1);
    pid_t stopped = tap_session_server_id(session);
    if (GetParam().tapline) {
        EXPECT_EQ(kill(stopped, SIGSTOP), 0);
    } else {
        EXPECT_EQ(tap_session_signal(session, SIGSTOP), 0);
        stopped = tap_session_program_id(session);
    }
    EXPECT_TRUE(await_state(stopped, true));
    EXPECT_EQ(finish_session(session), STATUS_STREAM_LOST);
}

INSTANTIATE_CASES(Stops, TapclientJobFinish, STOPPED_CASES);

// What a session says of the program's id, in the editor's own process.
struct id_report {
    pid_t before_the_start = 0;
    int before_error = 0;
    pid_t program = 0;
    pid_t printed = 0;
    int carried = 0; // the start record's 16 bits
    pid_t program_parent = 0;
    pid_t tapline = 0;
};

id_report report_ids()
{
    id_report report;
    tap_session *session = start_session({"sh", "-c", "echo $$; read line"});
    if (session == nullptr)
        return report;
    errno = 0;
    report.before_the_start = tap_session_program_id(session);
    report.before_error = errno;
    std::vector<seen_record> records;
    pump_until(session, &records, "\n");
    report.program = tap_session_program_id(session);
    report.printed = static_cast<pid_t>(std::strtol(joined_output(records).c_str(), nullptr, 10));
    report.carried = records.empty() ? 0 : records.front().value;
    report.tapline = tap_session_server_id(session);
    std::ifstream stat("/proc/" + std::to_string(report.program) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (line.rfind(')') != std::string::npos)
        report.program_parent = std::atoi(line.c_str() + line.rfind(')') + 4);
    tap_session_close_input(session);
    pump_until(session, &records);
    tap_session_finish(session);
    return report;
}

void expect_ids(const id_report &report)
{
    EXPECT_EQ(report.before_the_start, -1);
    EXPECT_EQ(report.before_error, EAGAIN);
    EXPECT_EQ(report.program, report.printed);
    EXPECT_EQ(report.carried, static_cast<std::int16_t>(report.printed & 0xffff));
    EXPECT_EQ(report.program_parent, report.tapline);
}

TEST(TapclientProgramId, IsTheProgramsFullIdFromTheStartRecordOn)
{
    expect_ids(report_ids());
}

// Run as pid 1 of a new pid namespace, with its own /proc, whose ids pass 16 bits.
[[noreturn]] void report_wide_ids(int report_fd)
{
    constexpr char WIDE_PID_MAX[] = "4194304";
    constexpr char LAST_ID[] = "70000";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1 ||
        mount("proc", "/proc", "proc", 0, nullptr) == -1)
        _exit(1);
    int max = open("/proc/sys/kernel/pid_max", O_WRONLY);
    int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
    if (max == -1 || last == -1 || write(max, WIDE_PID_MAX, sizeof WIDE_PID_MAX - 1) == -1 ||
        write(last, LAST_ID, sizeof LAST_ID - 1) == -1)
        _exit(2);
    id_report report = report_ids();
    _exit(write(report_fd, &report, sizeof report) == sizeof report ? 0 : 3);
}

// Where the ids pass 16 bits, the start record's value is not the program's: the full id is.
TEST(TapclientProgramId, IsFullWhereIdsPassSixteenBits)
{
    int report_fd = memory_file();
    pid_t editor = fork();
    ASSERT_NE(editor, -1);
    if (editor == 0) {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) == -1)
            _exit(EXIT_NOT_ROOT);
        pid_t first = fork();
        if (first == 0)
            report_wide_ids(report_fd);
        int status = 0;
        _exit(first > 0 && waitpid(first, &status, 0) == first && WIFEXITED(status)
                  ? WEXITSTATUS(status)
                  : 4);
    }
    int status = wait_program(editor, TEST_DEADLINE_SECONDS);
    if (status == EXIT_NOT_ROOT) {
        close(report_fd);
        GTEST_SKIP() << "a pid namespace needs CAP_SYS_ADMIN";
    }
    ASSERT_EQ(status, 0);
    id_report report{};
    ASSERT_EQ(pread(report_fd, &report, sizeof report, 0), static_cast<ssize_t>(sizeof report));
    close(report_fd);
    EXPECT_GT(report.printed, 0xffff);
    expect_ids(report);
}

TEST(TapclientProgramId, IsUnknownWithoutAProgram)
{
    tap_session *session = start_session({"/nonexistent/program"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    errno = 0;
    EXPECT_EQ(tap_session_program_id(session), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(tap_session_finish(session), 254);
}

// tapline has reaped the program before the start record is read: its id is lost, and so
// is its group.
TEST(TapclientProgramId, IsLostWhenTheProgramWasReapedFirst)
{
    tap_session *session = start_session({"true"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    await_tapline_end(session);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    errno = 0;
    EXPECT_EQ(tap_session_program_id(session), -1);
    EXPECT_EQ(errno, ESRCH);
    errno = 0;
    EXPECT_EQ(tap_session_signal(session, SIGKILL), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(tap_session_finish(session), 0);
}

TEST(TapclientProgramId, NoSessionHasNoIds)
{
    errno = 0;
    EXPECT_EQ(tap_session_program_id(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(tap_session_server_id(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

struct shell_case : named_case {
    std::vector<std::string> shell; // interactive, with job control on a terminal
};

const shell_case SHELL_CASES[] = {
    {"Bash", {"bash", "--norc", "--noprofile", "-i"}},
    {"PosixShell", {"sh", "-i"}},
};

// The shell on a terminal of its own, the test typing on the terminal's master side.
struct shell_on_terminal {
    live_program shell;
    void type(const std::string &keys)
    {
        EXPECT_EQ(write_all(shell.out, keys.data(), keys.size()), 0) << std::strerror(errno);
    }
    // Types `command` and reads until its output shows `result`.
    bool run(const std::string &command, const std::string &result)
    {
        type(command + "\n");
        return read_until(&shell, result);
    }
};

using TapdumpJobControl = case_test<shell_case>;

// ^Z at a terminal stops tapdump's whole job and gives the shell its prompt; `fg` resumes
// the job where it stopped.
TEST_P(TapdumpJobControl, SuspendAndForegroundReachTheJob)
{
    const shell_case &c = GetParam();
    std::string shell = found_on_path(c.shell[0]);
    if (shell.empty())
        GTEST_SKIP() << c.shell[0] << " is not installed";
    terminal_pair terminal_ends = open_test_terminal();
    ASSERT_FALSE(terminal_ends.slave.empty());
    int master = terminal_ends.master;
    int slave = open(terminal_ends.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_NE(slave, -1);
    std::vector<std::string> argv = {HELPER_CHILD_PATH, "terminal", terminal_ends.slave, "exec",
                                     shell};
    argv.insert(argv.end(), c.shell.begin() + 1, c.shell.end());
    shell_on_terminal terminal;
    terminal.shell.pid = spawn_program(argv, slave, slave, slave);
    terminal.shell.out = master;
    close(slave);
    ASSERT_NE(terminal.shell.pid, -1);

    EXPECT_TRUE(terminal.run("echo ready$((1+1))", "ready2"));
    terminal.type(std::string(TAPDUMP_PATH) +
                  " --raw --run sh -c 'echo \"pid $$\"; while read line; do echo \"got $line\"; "
                  "done'\n");
    std::smatch found;
    std::regex pid_line("pid ([0-9]+)");
    bool started = read_live(&terminal.shell, [&](const live_program &p) {
        return std::regex_search(p.out_seen, found, pid_line);
    });
    pid_t program = started ? static_cast<pid_t>(std::stol(found[1].str())) : -1;
    if (started) {
        terminal.type(std::string(1, SUSPEND_KEY));
        EXPECT_TRUE(await_state(program, true));
        EXPECT_TRUE(terminal.run("echo back$((2+3))", "back5"));
        terminal.type("fg\n");
        EXPECT_TRUE(await_state(program, false));
        EXPECT_TRUE(terminal.run("hello", "got hello"));
        terminal.type(std::string(1, END_OF_FILE_KEY));
        EXPECT_TRUE(terminal.run("echo status$?.", "status0."));
    } else {
        ADD_FAILURE() << "the job did not start";
    }
    terminal.type("exit\n");
    program_run run = finish_live(&terminal.shell);
    EXPECT_EQ(run.status, 0) << run.out;
}

INSTANTIATE_CASES(Shells, TapdumpJobControl, SHELL_CASES);

} // namespace
