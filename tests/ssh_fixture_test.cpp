// The real links themselves, before a job crosses them: a command through ssh with its output
// and status, words quoted for the far side's shell arriving unchanged, ssh's own refusal, and
// a bwrap container with its own process ids over a tree it cannot write.
#include "tests/process_harness.h"
#include "tests/shell_line.h"
#include "tests/ssh_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

// Takes the list by value, so the append touches only this copy. The far side's command goes in as
// one last word, already quoted where it needs to be.
std::vector<std::string> with(std::vector<std::string> words, const std::string &last)
{
    words.push_back(last);
    return words;
}

class WrapperSsh : public testing::Test {
protected:
    void SetUp() override
    {
        // An empty string means the server is up; anything else is the reason it is not, and
        // skipping here keeps the test body from running.
        std::string why = server.start();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    ssh_server server;
};

TEST_F(WrapperSsh, RunsACommandWithItsOutputItsErrorsAndItsStatus)
{
    // The quoting keeps the script one word for the far side's shell, so its semicolons and
    // redirection are left to the inner sh.
    std::string line = shell_line({"sh", "-c", "echo out; echo err >&2; exit 7"});
    program_run run = run_with_input(with(server.ssh_words(), line), "");
    EXPECT_EQ(run.status, 7) << run.err << server.log();
    EXPECT_EQ(run.out, "out\n");
    EXPECT_EQ(run.err, "err\n");
}

TEST_F(WrapperSsh, HandsQuotedWordsOnUnchanged)
{
    const std::vector<std::string> words = {
        "a b",  "",      "it's",      "\"q\"", "$HOME",
        "`id`", "$(id)", "new\nline", "tab\t", "\\",
        "*",    "~",     "a=b",       ";|&",   "\xc3\xa9\xff\x01",
        "#x"};
    std::vector<std::string> command = {PRINT_WORDS_PATH};
    command.insert(command.end(), words.begin(), words.end());
    program_run run = run_with_input(with(server.ssh_words(), shell_line(command)), "");
    EXPECT_EQ(run.status, 0) << run.err << server.log();
    std::string expected;
    // A NUL after each word keeps the boundaries visible: "a b" and the empty word after it give a
    // b, NUL, NUL, and a newline inside a word cannot pass for a separator.
    for (const std::string &word : words)
        expected += word + '\0';
    EXPECT_EQ(run.out, expected);
}

TEST_F(WrapperSsh, RefusesAnUnknownKeyWithSshsOwnMessage)
{
    std::string key = server.unknown_key("stranger");
    program_run run = run_with_input(with(server.ssh_words_with_key(key), "echo in"), "");
    // ssh keeps 255 for its own failures; otherwise it passes on the remote command's status, like
    // the 7 above.
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Permission denied (publickey)"), std::string::npos) << run.err;
}

TEST(WrapperBwrap, RunsInItsOwnProcessIdsOverATreeItCannotWrite)
{
    std::string why = bwrap_unavailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string pattern = testing::TempDir() + "bwrap-probe-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern names the real directory from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::string probe = pattern + "/written";
    std::vector<std::string> command = bwrap_words();
    // The second sh becomes $0 and probe $1, so the path needs no quoting inside the script.
    command.insert(command.end(),
                   {"sh", "-c", "readlink /proc/self/ns/pid; : > \"$1\"", "sh", probe});
    program_run run = run_with_input(command, "");
    char own[64] = {};
    // readlink adds no terminator; the zeroed array and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/ns/pid", own, sizeof own - 1), 0);
    EXPECT_NE(run.status, 0) << "the write went through";
    EXPECT_NE(run.out, std::string(own) + "\n");
    // Empty output would also differ from our own id, so the prefix shows that a namespace was
    // really read.
    EXPECT_EQ(run.out.rfind("pid:[", 0), 0u) << run.out;
    struct stat info {};
    EXPECT_NE(stat(probe.c_str(), &info), 0);
    rmdir(pattern.c_str());
}

} // namespace
