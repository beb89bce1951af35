// tapline runs its program as a job of its own: a session with no terminal, a process group
// that gets each passed-on signal once, whoever sent it, and nothing of it left running once
// tapline has gone.
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/leftover_processes.h"
#include "tests/tapline_harness.h"

#include <gtest/gtest.h>

#include "common/exit_status.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char INTERRUPT_KEY = '\x03';

TEST(TaplineJob, TheProgramHasNoTerminalAndLeadsItsOwnSessionAndGroup)
{
    terminal_pair terminal = open_test_terminal();
    ASSERT_FALSE(terminal.slave.empty());
    tapline_options options;
    options.lead_in = lead_in_steps({"terminal", terminal.slave});
    tapline_run run = run_tapline(child_steps({"tty", "job"}), options);
    close(terminal.master);
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), std::string("tty: ") + std::strerror(ENXIO) + "\nleader\n");
}

// How a SIGINT reaches tapline, or the tapdump --run above it.
enum signal_route {
    TO_TAPLINE,       // kill(2) of tapline
    TO_TAPLINE_GROUP, // kill(2) of the process group tapline leads
    TERMINAL_KEY,     // the interrupt character typed on tapline's terminal
    TO_TAPDUMP_GROUP, // kill(2) of the process group a tapdump --run leads
};

struct signal_case : named_case {
    signal_route route;
    int times; // SIGINTs sent one after another: two copies of one may merge
};

// A job under way: a tapline, its stream decoded, or a tapdump --raw --run.
struct signalled_job {
    live_program tapline;
    live_program dump;
    terminal_pair terminal;
};

void start_job(signalled_job *job, const signal_case &c)
{
    std::vector<std::string> counter = {SIGNAL_COUNTER_PATH, std::to_string(SIGINT),
                                        std::to_string(c.times)};
    if (c.route == TO_TAPDUMP_GROUP) {
        std::vector<std::string> argv = {HELPER_CHILD_PATH, "own-group", "exec",
                                         TAPDUMP_PATH,      "--raw",     "--run"};
        argv.insert(argv.end(), counter.begin(), counter.end());
        job->dump = start_live(argv);
        close(job->dump.in);
        job->dump.in = -1;
        return;
    }
    tapline_options options;
    if (c.route == TERMINAL_KEY) {
        job->terminal = open_test_terminal();
        ASSERT_FALSE(job->terminal.slave.empty());
        options.lead_in = lead_in_steps({"terminal", job->terminal.slave});
    } else if (c.route == TO_TAPLINE_GROUP) {
        options.lead_in = lead_in_steps({"own-group"});
    }
    std::vector<std::string> args = {"x"};
    args.insert(args.end(), counter.begin(), counter.end());
    start_tapline(&job->tapline, args, options);
}

bool wait_for_output(signalled_job *job, const std::string &text)
{
    if (job->dump.pid != -1)
        return read_until(&job->dump, text);
    return read_until_output(&job->tapline, text);
}

void send_interrupt(signalled_job *job, signal_route route)
{
    switch (route) {
    case TO_TAPLINE: EXPECT_EQ(kill(job->tapline.pid, SIGINT), 0); break;
    case TO_TAPLINE_GROUP: EXPECT_EQ(kill(-job->tapline.pid, SIGINT), 0); break;
    case TERMINAL_KEY: EXPECT_EQ(write(job->terminal.master, &INTERRUPT_KEY, 1), 1); break;
    case TO_TAPDUMP_GROUP: EXPECT_EQ(kill(-job->dump.pid, SIGINT), 0); break;
    }
}

// What the job's program wrote, once the job has ended with status 0.
std::string finish_job(signalled_job *job)
{
    std::string output;
    if (job->dump.pid != -1) {
        program_run run = finish_live(&job->dump);
        EXPECT_EQ(run.status, 0);
        output = run.out;
    } else {
        tapline_run run = finish_tapline(&job->tapline);
        expect_normal_stream(run, 0);
        output = run.output();
    }
    if (job->terminal.master != -1)
        close(job->terminal.master);
    return output;
}

using TaplineJobSignal = case_test<signal_case>;

// Each SIGINT, however it was sent, reaches the program once: it is alone in its group, and
// only tapline signals that group.
TEST_P(TaplineJobSignal, ReachesTheProgramOnce)
{
    const signal_case &c = GetParam();
    signalled_job job;
    start_job(&job, c);
    ASSERT_TRUE(wait_for_output(&job, "counting\n"));
    std::string expected = "counting\n";
    for (int sent = 1; sent <= c.times; ++sent) {
        send_interrupt(&job, c.route);
        std::string seen = "got " + std::to_string(SIGINT) + " " + std::to_string(sent) + "\n";
        ASSERT_TRUE(wait_for_output(&job, seen)) << "signal " << sent << " did not arrive";
        expected += seen;
    }
    EXPECT_EQ(finish_job(&job), expected + "total " + std::to_string(c.times) + "\n");
}

const signal_case signal_cases[] = {
    {"KillOfTapline", TO_TAPLINE, 1},
    {"KillOfTaplinesGroup", TO_TAPLINE_GROUP, 5},
    {"TerminalInterruptKey", TERMINAL_KEY, 3},
    {"KillOfTapdumpsGroup", TO_TAPDUMP_GROUP, 5},
};

INSTANTIATE_CASES(Routes, TaplineJobSignal, signal_cases);

// How the job's end comes about.
enum job_end {
    TERMINATE_TAPLINE, // SIGTERM to tapline
    EDITOR_GOES,       // the editor closes its end of the channel
    KILL_TAPLINE,      // SIGKILL to tapline
};

struct leftover_case : named_case {
    std::vector<std::string> program; // prints the ids to watch, one per line, then "up"
    job_end end;
    int tapline_status;
    int leftover_status;      // how each watched process must have ended
    bool on_terminal = false; // the program runs on a terminal, with lines ending in LF alone
};

// The processes tapline leaves behind come to this process, which waits for them.
using TaplineJobEnd = subreaper_case_test<leftover_case>;

TEST_P(TaplineJobEnd, LeavesNothingOfTheJobRunning)
{
    const leftover_case &c = GetParam();
    std::vector<std::string> args = {"x"};
    args.insert(args.end(), c.program.begin(), c.program.end());
    tapline_options options;
    terminal_pair terminal;
    if (c.program[0] == "bash" && access("/bin/bash", X_OK) != 0 &&
        access("/usr/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "no bash here";
    if (c.on_terminal) {
        terminal = open_test_terminal();
        ASSERT_FALSE(terminal.slave.empty());
        termios modes{};
        ASSERT_EQ(tcgetattr(terminal.master, &modes), 0);
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ASSERT_EQ(tcsetattr(terminal.master, TCSANOW, &modes), 0);
        options.lead_in = {"env", "TAPLINE_TERMINAL=1"};
        options.standard_input = terminal.master;
    }
    live_program tapline;
    start_tapline(&tapline, args, options);
    ASSERT_TRUE(read_until_output(&tapline, "up\n"));
    std::vector<pid_t> ids = listed_ids(output_so_far(tapline));
    ASSERT_FALSE(ids.empty());
    if (c.end == EDITOR_GOES)
        drop_channel(&tapline);
    else
        ASSERT_EQ(kill(tapline.pid, c.end == KILL_TAPLINE ? SIGKILL : SIGTERM), 0);
    tapline_run run = finish_tapline(&tapline);
    EXPECT_EQ(run.status, c.tapline_status);
    for (pid_t id : ids)
        EXPECT_EQ(wait_program(id), c.leftover_status) << "process " << id;
    if (terminal.master != -1)
        close(terminal.master);
}

// A shell whose background child would outlive it; a program, plain or deaf to the signals
// tapline passes on, that prints its own id.
const std::vector<std::string> SHELL_WITH_GRANDCHILD = {"sh", "-c",
                                                        "sleep 1004 & echo $!; echo up; wait"};
const std::vector<std::string> PLAIN_PROGRAM = {HELPER_CHILD_PATH, "pid",  "out", "up\n",
                                                "sleep",           "30000"};
const std::vector<std::string> DEAF_PROGRAM = {HELPER_CHILD_PATH, "ignore", "1",   "ignore", "2",
                                               "ignore",          "15",     "pid", "out",    "up\n",
                                               "sleep",           "30000"};

// A program whose handler of the hang-up runs a program of its own, as one that saves its
// state does, and then ends with a status of its own.
const std::vector<std::string> HANDLES_THE_HANG_UP = {
    "sh", "-c", "trap '/bin/true; exit 7' HUP; echo $$; echo up; sleep 1005 & wait"};

// An interactive shell puts each job in a process group of its own, which only the shell
// hangs up, one job after another, when it is hung up itself.
const std::vector<std::string> INTERACTIVE_SHELL_WITH_JOBS = {
    "bash", "--norc", "-i", "-c",
    "exec 2>/dev/null; for job in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do sleep 1006 & "
    "echo $!; done; echo up; wait"};

const leftover_case leftover_cases[] = {
    {"GrandchildAfterTerminate", SHELL_WITH_GRANDCHILD, TERMINATE_TAPLINE,
     STATUS_SIGNAL_BASE + SIGTERM, STATUS_SIGNAL_BASE + SIGTERM},
    {"GrandchildAfterTheEditorGoes", SHELL_WITH_GRANDCHILD, EDITOR_GOES, STATUS_STREAM_LOST,
     STATUS_SIGNAL_BASE + SIGHUP},
    {"ProgramAfterKill", PLAIN_PROGRAM, KILL_TAPLINE, STATUS_SIGNAL_BASE + SIGKILL,
     STATUS_SIGNAL_BASE + SIGKILL},
    {"DeafProgramAfterKill", DEAF_PROGRAM, KILL_TAPLINE, STATUS_SIGNAL_BASE + SIGKILL,
     STATUS_SIGNAL_BASE + SIGKILL},
    {"DeafProgramAfterTheEditorGoes", DEAF_PROGRAM, EDITOR_GOES, STATUS_STREAM_LOST,
     STATUS_SIGNAL_BASE + SIGKILL},
    {"HangUpHandlerAfterTheEditorGoes", HANDLES_THE_HANG_UP, EDITOR_GOES, STATUS_STREAM_LOST, 7},
    {"InteractiveShellsJobsAfterTheEditorGoes", INTERACTIVE_SHELL_WITH_JOBS, EDITOR_GOES,
     STATUS_STREAM_LOST, STATUS_SIGNAL_BASE + SIGHUP, true},
};

INSTANTIATE_CASES(Ends, TaplineJobEnd, leftover_cases);

struct end_leftovers_case : named_case {
    const char *value; // TAPLINE_END_LEFTOVERS; nullptr: unset
    bool hung_up;      // the process left in the group has ended by SIGHUP
};

using TaplineEndLeftovers = subreaper_case_test<end_leftovers_case>;

// The program leaves a process in its group and ends; the switch decides whether that process
// is hung up before the exit record, or left running as it always was.
TEST_P(TaplineEndLeftovers, HangsUpWhatIsLeftOfTheGroupOnlyWhenAsked)
{
    const end_leftovers_case &c = GetParam();
    tapline_options options;
    options.lead_in = {"env", "-u", "TAPLINE_END_LEFTOVERS"};
    if (c.value != nullptr)
        options.lead_in.push_back(std::string("TAPLINE_END_LEFTOVERS=") + c.value);
    tapline_run run =
        run_tapline({"x", "sh", "-c", "sleep 1008 & echo $!; echo up; exit 3"}, options);
    expect_normal_stream(run, 3);
    std::vector<pid_t> ids = listed_ids(run.output());
    ASSERT_EQ(ids.size(), 1u);
    if (c.hung_up) {
        EXPECT_EQ(wait_program(ids[0]), STATUS_SIGNAL_BASE + SIGHUP);
        return;
    }
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ids[0]), &info, WEXITED | WNOHANG), 0);
    EXPECT_EQ(info.si_pid, 0) << "the process left behind has ended";
    ASSERT_EQ(kill(ids[0], SIGKILL), 0);
    EXPECT_EQ(wait_program(ids[0]), STATUS_SIGNAL_BASE + SIGKILL);
}

const end_leftovers_case end_leftovers_cases[] = {
    {"Unset", nullptr, false},
    {"One", "1", true},
    {"ValueNotAllowed", "0", false},
};

INSTANTIATE_CASES(Switch, TaplineEndLeftovers, end_leftovers_cases);

} // namespace
