// Sessions across real links: a job through ssh to this machine's own sshd, and through a
// bwrap container, driven with the library's calls alone, every one of which crosses the link
// as a control record. The far side is this machine, so a test sees the far processes too.
#include "tests/case_name.h"
#include "tests/leftover_processes.h"
#include "tests/process_harness.h"
#include "tests/ssh_fixture.h"
#include "tests/tapclient_pump.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<char *> word_vector(std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// A launcher for sessions through `wrapper`, the built tapline named as the far side's.
struct wrapped_launcher {
    tap_launcher *launcher = tap_launcher_new();
    wrapped_launcher(std::vector<std::string> wrapper, int through_shell)
    {
        std::vector<char *> argv = word_vector(wrapper);
        EXPECT_EQ(tap_launcher_set_wrapper(launcher, argv.data(), through_shell), 0);
        EXPECT_EQ(tap_launcher_set_server(launcher, TAPLINE_PATH), 0);
    }
    wrapped_launcher(const wrapped_launcher &) = delete;
    wrapped_launcher &operator=(const wrapped_launcher &) = delete;
    ~wrapped_launcher() { tap_launcher_free(launcher); }
};

std::vector<std::string> shell(const std::string &line)
{
    return {"sh", "-c", line};
}

// Whether `pid` has gone, a zombie counting as gone, before the test's deadline.
bool gone_in_time(pid_t pid)
{
    constexpr int STEP_MS = 10;
    test_deadline deadline;
    while (!deadline.passed()) {
        char state = process_state(pid);
        if (state == '?' || state == 'Z')
            return true;
        usleep(STEP_MS * 1000);
    }
    return false;
}

// The foreground group of the terminal of `pid`, from /proc (its stat's eighth field), or -1.
pid_t foreground_of(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t after_name = text.rfind(')');
    if (after_name == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    for (int i = 3; i <= 8 && fields >> field; ++i) {
        if (i == 8)
            return static_cast<pid_t>(std::stol(field));
    }
    return -1;
}

// Waits until the far shell `shell` has handed its terminal to a command.
bool command_in_foreground(pid_t shell)
{
    constexpr int STEP_MS = 10;
    test_deadline deadline;
    while (!deadline.passed()) {
        pid_t group = foreground_of(shell);
        if (group > 0 && group != shell)
            return true;
        usleep(STEP_MS * 1000);
    }
    return false;
}

class WrapperSession : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why = server.start();
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    // A session through ssh, with the launcher's settings as `set_up` makes them.
    tap_session *start(const std::vector<std::string> &args, int columns = 0, int rows = 0,
                       std::vector<std::string> wrapper = {})
    {
        if (wrapper.empty())
            wrapper = server.ssh_words();
        wrapped_launcher ssh(wrapper, 1);
        EXPECT_EQ(tap_launcher_set_keep_carriage_returns(ssh.launcher, 1), 0);
        if (columns != 0) {
            EXPECT_EQ(tap_launcher_set_terminal(ssh.launcher, columns, rows), 0);
        }
        tap_session *session = start_launched(ssh.launcher, args);
        EXPECT_NE(session, nullptr) << std::strerror(errno);
        return session;
    }

    // Pumps to the stream's end and finishes; what the wrapper ended with.
    int finish(tap_session *session)
    {
        pump_until(session, &records);
        return tap_session_finish(session);
    }

    std::string output() const { return joined_output(records); }

    ssh_server server;
    std::vector<seen_record> records;
};

TEST_F(WrapperSession, ArgumentsArriveUnchangedThroughTheFarShell)
{
    const std::vector<std::string> words = {
        "a b", "", "it's", "\"q\"", "$HOME", "`id`", "$(id)", "new\nline", "\xc3\xa9\xff\x01",
        "#x"};
    std::vector<std::string> args = {PRINT_WORDS_PATH};
    args.insert(args.end(), words.begin(), words.end());
    tap_session *session = start(args);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(finish(session), 0) << server.log();
    std::string expected;
    for (const std::string &word : words)
        expected += word + '\0';
    expect_whole_run(records, 0);
    EXPECT_EQ(output(), expected);
}

// The environment does not cross a wrapper; what the launcher sets over it does.
TEST_F(WrapperSession, VariablesSetAndUnsetReachTheFarProgram)
{
    wrapped_launcher ssh(server.ssh_words(), 1);
    EXPECT_EQ(tap_launcher_set_variable(ssh.launcher, "PANE_WORD", "a b $c"), 0);
    EXPECT_EQ(tap_launcher_set_variable(ssh.launcher, "HOME", nullptr), 0);
    tap_session *session =
        start_launched(ssh.launcher, shell("echo \"$PANE_WORD\" \"${HOME-unset}\""));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(finish(session), 0);
    EXPECT_EQ(output(), "a b $c unset\n");
}

TEST_F(WrapperSession, TenMegabytesOfOutputByteForByte)
{
    std::string path = server.folder + "/ten-megabytes";
    std::string bytes;
    bytes.reserve(10 * 1024 * 1024);
    for (unsigned i = 0; bytes.size() < 10 * 1024 * 1024; ++i)
        bytes += static_cast<char>((i * 2654435761U) >> 24);
    std::ofstream(path, std::ios::binary) << bytes;
    tap_session *session = start({"cat", path});
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(finish(session), 0);
    expect_whole_run(records, 0);
    std::string got = output();
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
}

std::string stderr_of(const std::vector<seen_record> &records)
{
    std::string bytes;
    for (const seen_record &record : records) {
        if (record.kind == TAP_STDERR)
            bytes += record.data;
    }
    return bytes;
}

TEST_F(WrapperSession, AMegabyteOfStandardErrorApartByteForByte)
{
    std::string path = server.folder + "/one-megabyte";
    std::string bytes;
    for (unsigned i = 0; bytes.size() < 1024 * 1024; ++i)
        bytes += static_cast<char>((i * 2246822519U) >> 24);
    std::ofstream(path, std::ios::binary) << bytes;
    wrapped_launcher ssh(server.ssh_words(), 1);
    EXPECT_EQ(tap_launcher_set_keep_carriage_returns(ssh.launcher, 1), 0);
    EXPECT_EQ(tap_launcher_set_separate_errors(ssh.launcher, 1), 0);
    tap_session *session = start_launched(ssh.launcher, shell("cat " + path + " >&2; cat " + path));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(finish(session), 0);
    std::string errors = stderr_of(records);
    if (errors.empty() && output().size() == 2 * bytes.size())
        GTEST_SKIP() << "this tapline keeps no standard error apart";
    EXPECT_EQ(errors.size(), bytes.size());
    EXPECT_TRUE(errors == bytes);
    EXPECT_TRUE(output() == bytes);
}

struct far_status_case : named_case {
    std::string line;
    bool signalled;
    int value; // the exit status, or the signal
};

const far_status_case far_status_cases[] = {
    {"ExitOf130", "exit 130", false, 130},
    {"Interrupt", "kill -INT $$", true, SIGINT},
    {"SegmentationFault", "ulimit -c 0; kill -SEGV $$", true, SIGSEGV},
};

class WrapperSessionStatus : public WrapperSession,
                             public testing::WithParamInterface<far_status_case> {};

// The full wait status crosses the link: an exit of 130 and a SIGINT are told apart.
TEST_P(WrapperSessionStatus, CrossesWhole)
{
    const far_status_case &c = GetParam();
    tap_session *session = start(shell(c.line));
    ASSERT_NE(session, nullptr);
    pump_until(session, &records);
    int status = 0;
    int got = tap_session_wait_status(session, &status);
    int error = errno;
    tap_session_finish(session);
    if (got == -1 && error == ENODATA)
        GTEST_SKIP() << "this tapline sends no wait status";
    ASSERT_EQ(got, 0) << std::strerror(error);
    EXPECT_EQ(WIFSIGNALED(status), c.signalled);
    EXPECT_EQ(c.signalled ? WTERMSIG(status) : WEXITSTATUS(status), c.value);
}

INSTANTIATE_TEST_SUITE_P(Wrapper, WrapperSessionStatus, testing::ValuesIn(far_status_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Input queued and sent, and its end, all as records; the far program reads them in order.
TEST_F(WrapperSession, InputAndItsEndOnPipes)
{
    tap_session *session = start(shell("cat; echo done"));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(tap_session_send(session, "sent\n", 5), 5);
    EXPECT_EQ(tap_session_queue(session, "queued\n", 7), 0);
    EXPECT_EQ(tap_session_send_message(session, "{}", 2), 0);
    EXPECT_EQ(tap_session_close_input(session), 0);
    EXPECT_EQ(tap_session_send(session, "late", 4), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(finish(session), 0);
    expect_whole_run(records, 0);
    EXPECT_EQ(output(), "sent\nqueued\nContent-Length: 2\r\n\r\n{}done\n");
}

struct far_signal_case : named_case {
    int signal_number;
};

const far_signal_case far_signal_cases[] = {
    {"Hup", SIGHUP},
    {"Int", SIGINT},
    {"Quit", SIGQUIT},
    {"Ill", SIGILL},
    {"Trap", SIGTRAP},
    {"Abrt", SIGABRT},
    {"Bus", SIGBUS},
    {"Fpe", SIGFPE},
    {"Usr1", SIGUSR1},
    {"Segv", SIGSEGV},
    {"Usr2", SIGUSR2},
    {"Pipe", SIGPIPE},
    {"Alrm", SIGALRM},
    {"Term", SIGTERM},
    {"Xcpu", SIGXCPU},
    {"Xfsz", SIGXFSZ},
    {"Vtalrm", SIGVTALRM},
    {"Prof", SIGPROF},
    {"Sys", SIGSYS},
    {"Kill", SIGKILL},
    {"RealTimeFirst", SIGRTMIN},
    {"RealTimeLast", SIGRTMAX},
};

class WrapperSessionSignal : public WrapperSession,
                             public testing::WithParamInterface<far_signal_case> {};

// Every signal whose default ends a process reaches the far program, which ends of it.
TEST_P(WrapperSessionSignal, EndsTheFarProgram)
{
    int signal_number = GetParam().signal_number;
    tap_session *session = start(shell("ulimit -c 0; echo up; exec sleep 300"));
    ASSERT_NE(session, nullptr);
    pump_until(session, &records, "up\n");
    EXPECT_EQ(tap_session_signal(session, signal_number), 0);
    pump_until(session, &records);
    tap_session_finish(session);
    expect_whole_run(records, 128 + signal_number);
}

INSTANTIATE_TEST_SUITE_P(Wrapper, WrapperSessionSignal, testing::ValuesIn(far_signal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A make -j8 of sorts: eight children, each with a child of its own, all killed at once.
TEST_F(WrapperSession, HardKillLeavesNoFarProcess)
{
    tap_session *session =
        start(shell("for i in 1 2 3 4 5 6 7 8; do sh -c 'sleep 300; :' & echo $!; done; echo up; "
                    "wait"));
    ASSERT_NE(session, nullptr);
    pump_until(session, &records, "up\n");
    std::vector<pid_t> far = listed_ids(output());
    ASSERT_EQ(far.size(), 8u);
    EXPECT_EQ(tap_session_signal(session, SIGKILL), 0);
    pump_until(session, &records);
    tap_session_finish(session);
    for (pid_t pid : far)
        EXPECT_TRUE(gone_in_time(pid)) << pid;
}

TEST_F(WrapperSession, StopEscalatesToTheKill)
{
    tap_session *session = start(shell("trap '' TERM; echo up; sleep 300; echo survived"));
    ASSERT_NE(session, nullptr);
    pump_until(session, &records, "up\n");
    EXPECT_EQ(tap_session_stop(session, 100), 0);
    pump_until(session, &records);
    tap_session_finish(session);
    expect_whole_run(records, 128 + SIGKILL);
    EXPECT_EQ(output(), "up\n");
}

TEST_F(WrapperSession, FarTerminalTakesInputAfterItsEnd)
{
    tap_session *session = start(shell("cat; echo first; cat; echo second"), 80, 24);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(tap_session_send(session, "open line", 9), 9);
    EXPECT_EQ(tap_session_close_input(session), 0);
    pump_until(session, &records, "first\n");
    EXPECT_EQ(tap_session_send(session, "more\n", 5), 5);
    EXPECT_EQ(tap_session_close_input(session), 0);
    EXPECT_EQ(finish(session), 0);
    EXPECT_EQ(output(), "open linefirst\nmore\nsecond\n");
}

TEST_F(WrapperSession, SttySizeAfterAResize)
{
    tap_session *session = start(shell("read go; stty size"), 80, 24);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(tap_session_resize(session, 100, 40), 0);
    EXPECT_EQ(tap_session_send(session, "go\n", 3), 3);
    EXPECT_EQ(finish(session), 0);
    EXPECT_EQ(output(), "40 100\n");
}

// What the far side's terminal is cannot be asked of this machine.
TEST_F(WrapperSession, FarTerminalIsNotThisMachines)
{
    tap_session *session = start(shell("read go"), 80, 24);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(tap_session_foreground_id(session), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(tap_session_terminal_name(session), nullptr);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(tap_session_send(session, "\n", 1), 1);
    EXPECT_EQ(finish(session), 0);
}

TEST_F(WrapperSession, InteractiveBashTakesInterruptAndSuspend)
{
    tap_session *session = start({"bash", "--norc", "--noprofile", "-i"}, 80, 24);
    ASSERT_NE(session, nullptr);
    auto type = [session](const std::string &line) {
        EXPECT_EQ(tap_session_send(session, line.data(), line.size()),
                  static_cast<ssize_t>(line.size()));
    };
    type("echo shell=$$.\n");
    pump_until(session, &records, ".\n");
    std::string said = output();
    std::size_t at = said.find("shell=");
    ASSERT_NE(at, std::string::npos) << said;
    auto far_shell = static_cast<pid_t>(std::stol(said.substr(at + 6)));
    type("sleep 300; echo not-interrupted\n");
    ASSERT_TRUE(command_in_foreground(far_shell));
    EXPECT_EQ(tap_session_signal(session, SIGINT), 0);
    type("echo alive-after-int\n");
    pump_until(session, &records, "alive-after-int\n");
    type("sleep 300\n");
    ASSERT_TRUE(command_in_foreground(far_shell));
    EXPECT_EQ(tap_session_signal(session, SIGTSTP), 0);
    pump_until(session, &records, "Stopped");
    type("echo alive-after-tstp\n");
    pump_until(session, &records, "alive-after-tstp\n");
    // A shell with a stopped job exits at the second asking, and hangs the job up.
    type("exit 3\n");
    pump_until(session, &records, "There are stopped jobs");
    type("exit 3\n");
    pump_until(session, &records);
    SCOPED_TRACE(output());
    tap_session_finish(session);
    EXPECT_EQ(output().find("not-interrupted"), std::string::npos);
    expect_whole_run(records, 3);
}

TEST_F(WrapperSession, AFarProgramThatIsMissingGivesItsReason)
{
    tap_session *session = start({"no-such-program-anywhere"});
    ASSERT_NE(session, nullptr);
    pump_until(session, &records);
    ASSERT_NE(tap_session_reason(session), nullptr);
    EXPECT_EQ(std::string(tap_session_reason(session)),
              std::string("no-such-program-anywhere: ") + std::strerror(ENOENT));
    tap_session_finish(session);
}

TEST_F(WrapperSession, ARefusingSshdGivesSshsMessage)
{
    tap_session *session =
        start({"true"}, 0, 0, server.ssh_words_with_key(server.unknown_key("stranger")));
    ASSERT_NE(session, nullptr);
    pump_until(session, &records);
    ASSERT_NE(tap_session_reason(session), nullptr);
    EXPECT_NE(std::string(tap_session_reason(session)).find("Permission denied (publickey)"),
              std::string::npos)
        << tap_session_reason(session);
    EXPECT_EQ(tap_session_finish(session), 255);
}

TEST_F(WrapperSession, KilledSshClientTakesTheFarJobWithIt)
{
    tap_session *session = start(shell("sleep 300 & echo $!; echo $$; echo up; wait"));
    ASSERT_NE(session, nullptr);
    pump_until(session, &records, "up\n");
    std::vector<pid_t> far = listed_ids(output());
    ASSERT_EQ(far.size(), 2u);
    EXPECT_EQ(kill(tap_session_server_id(session), SIGKILL), 0);
    pump_until(session, &records);
    tap_session_finish(session);
    for (pid_t pid : far)
        EXPECT_TRUE(gone_in_time(pid)) << pid;
}

// ssh -v talks on its own standard error, which the library reads apart from the program's.
TEST_F(WrapperSession, WrappersOwnErrorsStayApartFromTheProgramsOutput)
{
    std::vector<std::string> wrapper = server.ssh_words();
    wrapper.insert(wrapper.begin() + 1, "-v");
    tap_session *session = start(shell("echo out; echo err >&2"), 0, 0, wrapper);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(finish(session), 0);
    expect_whole_run(records, 0);
    EXPECT_EQ(output(), "out\nerr\n");
}

TEST_F(WrapperSession, ProgramIdIsTheFarSides)
{
    tap_session *session = start(shell("echo $$; read go"));
    ASSERT_NE(session, nullptr);
    pump_until(session, &records, "\n");
    pid_t id = tap_session_program_id(session);
    int error = errno;
    EXPECT_EQ(tap_session_send(session, "\n", 1), 1);
    EXPECT_EQ(finish(session), 0);
    if (id == -1 && error == ENODATA)
        GTEST_SKIP() << "this tapline sends no program-id record";
    EXPECT_EQ(std::to_string(id) + "\n", output());
}

// tapdump's own wrapper options: the far side finds tapline on its PATH, here the build's.
std::vector<std::string> tapdump_with_tapline_on_path(const std::vector<std::string> &args)
{
    std::string tapline = TAPLINE_PATH;
    const char *path = std::getenv("PATH");
    std::vector<std::string> argv = {"env",
                                     "PATH=" + tapline.substr(0, tapline.rfind('/')) + ":" +
                                         (path != nullptr ? path : ""),
                                     TAPDUMP_PATH, "--raw"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string joined_words(const std::vector<std::string> &words)
{
    std::string line;
    for (const std::string &word : words)
        line += (line.empty() ? "" : " ") + word;
    return line;
}

// The far shell's own PATH is set by the wrapper's last word, an assignment in front of env.
TEST_F(WrapperSession, TapdumpRunsThroughSshWithItsShellOption)
{
    std::string tapline = TAPLINE_PATH;
    std::vector<std::string> wrapper = server.ssh_words();
    wrapper.push_back("PATH=" + tapline.substr(0, tapline.rfind('/')) + ":/usr/bin:/bin");
    program_run run =
        run_with_input({TAPDUMP_PATH, "--raw", "--wrapper-shell", joined_words(wrapper), "--run",
                        PRINT_WORDS_PATH, "a b", "$HOME", "it's"},
                       "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("a b\0$HOME\0it's\0", 15));
}

class WrapperContainer : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why = bwrap_unavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(WrapperContainer, AJobInsideEndsByASignalAndByItsStatus)
{
    wrapped_launcher bwrap(bwrap_words(), 0);
    std::vector<seen_record> records;
    tap_session *session = start_launched(bwrap.launcher, shell("echo up; sleep 300"));
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    pump_until(session, &records, "up\n");
    EXPECT_EQ(tap_session_signal(session, SIGTERM), 0);
    pump_until(session, &records);
    tap_session_finish(session);
    expect_whole_run(records, 128 + SIGTERM);

    records.clear();
    session = start_launched(bwrap.launcher, shell("read line; echo \"got $line\"; exit 7"));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(tap_session_send(session, "it\n", 3), 3);
    pump_until(session, &records);
    EXPECT_EQ(tap_session_finish(session), 7);
    expect_whole_run(records, 7);
    EXPECT_EQ(joined_output(records), "got it\n");
}

TEST_F(WrapperContainer, TapdumpRunsInsideWithItsStatus)
{
    program_run run =
        run_with_input(tapdump_with_tapline_on_path({"--wrapper", joined_words(bwrap_words()),
                                                     "--run", "sh", "-c", "cat; exit 5"}),
                       "in and out\n");
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_EQ(run.out, "in and out\n");
}

} // namespace
