// What a session's terminal keeps for the editor: its input after an end of input, so that
// the shell behind a program that read the end is still reached; its foreground process
// group, which shows whether the shell runs a command; and its name.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/exit_status.h"
#include "tapclient/tapclient.h"
#include "tests/process_harness.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

extern char **environ;

namespace {

tap_session *start_terminal_session(const std::vector<std::string> &args, int columns = 80,
                                    int rows = 24)
{
    tap_launcher *launcher = tap_launcher_new();
    EXPECT_NE(launcher, nullptr);
    if (launcher == nullptr)
        return nullptr;
    bool set = tap_launcher_set_server(launcher, TAPLINE_PATH) == 0 &&
               tap_launcher_set_terminal(launcher, columns, rows) == 0 &&
               tap_launcher_set_variable(launcher, "PS1", "prompt> ") == 0 &&
               tap_launcher_set_variable(launcher, "TERM", "dumb") == 0;
    EXPECT_TRUE(set) << std::strerror(errno);
    tap_session *session = set ? start_launched(launcher, args) : nullptr;
    EXPECT_NE(session, nullptr) << std::strerror(errno);
    tap_launcher_free(launcher);
    return session;
}

void type(tap_session *session, const std::string &line)
{
    EXPECT_EQ(tap_session_send(session, line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
}

// An interactive shell on a terminal, at its first prompt; nullptr, a test failure, when not.
tap_session *bash_at_prompt(std::vector<seen_record> *records)
{
    tap_session *session = start_terminal_session({"bash", "--norc", "--noprofile", "-i"});
    if (session != nullptr && pump_until(session, records, "prompt> ") != 1) {
        ADD_FAILURE() << "no prompt";
        tap_session_signal(session, SIGKILL);
        tap_session_finish(session);
        return nullptr;
    }
    return session;
}

// The end of input ends the `cat` the shell runs; the shell answers the next command, and a
// second end of input, at its prompt, ends the shell.
TEST(TapclientKeepTerminal, TheShellBehindAnEndedCatAnswers)
{
    if (found_on_path("bash").empty())
        GTEST_SKIP() << "bash is not installed";
    std::vector<seen_record> records;
    tap_session *session = bash_at_prompt(&records);
    ASSERT_NE(session, nullptr);
    type(session, "cat; echo cat-ended-$((1+1))\n");
    type(session, "through cat\n");
    ASSERT_EQ(pump_until(session, &records, "through cat\n"), 1);
    EXPECT_EQ(tap_session_close_input(session), 0) << std::strerror(errno);
    ASSERT_EQ(pump_until(session, &records, "cat-ended-2\n"), 1);
    int input = tap_session_input_fd(session);
    EXPECT_NE(input, -1);
    type(session, "echo answer-$((6*7))\n");
    ASSERT_EQ(pump_until(session, &records, "answer-42\n"), 1);
    EXPECT_EQ(tap_session_input_fd(session), input);
    EXPECT_EQ(tap_session_close_input(session), 0) << std::strerror(errno);
    EXPECT_EQ(pump_until(session, &records), 0) << tap_session_problem(session, nullptr);
    expect_whole_run(records, 0);
    EXPECT_EQ(tap_session_finish(session), 0);
}

// At the prompt the shell is in the foreground; while it runs a command, the command's own
// group is, and once the command is interrupted the shell is again. Both calls still answer
// after an end of input; once the job has ended there is no foreground.
TEST(TapclientKeepTerminal, TheForegroundShowsWhetherTheShellRunsACommand)
{
    if (found_on_path("bash").empty())
        GTEST_SKIP() << "bash is not installed";
    std::vector<seen_record> records;
    tap_session *session = bash_at_prompt(&records);
    ASSERT_NE(session, nullptr);
    pid_t shell = tap_session_program_id(session);
    EXPECT_EQ(tap_session_foreground_id(session), shell);
    type(session, "sh -c 'echo running-$((2+2)); exec sleep 300'\n");
    ASSERT_EQ(pump_until(session, &records, "running-4\n"), 1);
    pid_t command = tap_session_foreground_id(session);
    EXPECT_GT(command, 0) << std::strerror(errno);
    EXPECT_NE(command, shell);
    EXPECT_EQ(tap_session_signal(session, SIGINT), 0);
    type(session, "echo back-$((3+3))\n");
    ASSERT_EQ(pump_until(session, &records, "back-6\n"), 1);
    EXPECT_EQ(tap_session_foreground_id(session), shell);
    const char *name = tap_session_terminal_name(session);
    ASSERT_NE(name, nullptr) << std::strerror(errno);
    EXPECT_TRUE(std::regex_match(name, std::regex("/dev/pts/[0-9]+"))) << name;
    type(session, "tty\n");
    ASSERT_EQ(pump_until(session, &records, std::string(name) + "\n"), 1);
    type(session, "exit 5\n");
    EXPECT_EQ(pump_until(session, &records), 0);
    errno = 0;
    EXPECT_EQ(tap_session_foreground_id(session), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_STREQ(tap_session_terminal_name(session), name);
    EXPECT_EQ(tap_session_finish(session), 5);
}

// After an end of input that ended the program, both still answer for the terminal.
TEST(TapclientKeepTerminal, TheTerminalsNameOutlivesTheEndOfInput)
{
    tap_session *session = start_terminal_session({"cat"});
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(tap_session_close_input(session), 0);
    const char *name = tap_session_terminal_name(session);
    ASSERT_NE(name, nullptr) << std::strerror(errno);
    EXPECT_EQ(std::strncmp(name, "/dev/pts/", 9), 0) << name;
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    EXPECT_EQ(tap_session_finish(session), 0);
}

// On pipes there is no terminal to ask about.
TEST(TapclientKeepTerminal, PipesHaveNoTerminal)
{
    tap_session *session = start_session({"cat"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    errno = 0;
    EXPECT_EQ(tap_session_foreground_id(session), -1);
    EXPECT_EQ(errno, ENOTTY);
    errno = 0;
    EXPECT_EQ(tap_session_terminal_name(session), nullptr);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(tap_session_close_input(session), 0);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    EXPECT_EQ(tap_session_finish(session), 0);
}

} // namespace
