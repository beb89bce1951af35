// start_child: what a failed start gives, and that tapline's own descriptors are left alone.
#include "tapline/child_start.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct file_identity {
    dev_t device;
    ino_t inode;
    int flags;
    bool operator==(const file_identity &) const = default;
};

std::vector<file_identity> standard_descriptors()
{
    std::vector<file_identity> identities;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat info {};
        fstat(fd, &info);
        identities.push_back({info.st_dev, info.st_ino, fcntl(fd, F_GETFD)});
    }
    return identities;
}

// The child starts with this process's own mask and nothing reset.
int start(std::vector<std::string> args, int write_fd)
{
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    start_signals signals;
    sigprocmask(SIG_SETMASK, nullptr, &signals.mask);
    sigemptyset(&signals.reset);
    signals.child_exits_ignored = false;
    int pidfd = -1;
    pid_t child = start_child(write_fd, -1, -1, false, static_cast<int>(args.size()), argv.data(),
                              &signals, &pidfd);
    if (pidfd != -1)
        close(pidfd);
    return child;
}

class LauncherFixture {
protected:
    void open_pipe()
    {
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        before = standard_descriptors();
    }
    void close_pipe()
    {
        EXPECT_EQ(standard_descriptors(), before);
        close(ends[0]);
        if (ends[1] != -1)
            close(ends[1]);
    }
    int ends[2] = {-1, -1};
    std::vector<file_identity> before;
};

struct failed_start_case : named_case {
    std::vector<std::string> args;
    int error; // errno after the failed start
};

class TaplineLauncherFailedStart : public LauncherFixture, public case_test<failed_start_case> {
protected:
    void SetUp() override { open_pipe(); }
    void TearDown() override { close_pipe(); }
};

TEST_P(TaplineLauncherFailedStart, IsKnownAtOnceWithItsReason)
{
    errno = 0;
    EXPECT_EQ(start(GetParam().args, ends[1]), -1);
    EXPECT_EQ(errno, GetParam().error);
}

const failed_start_case failed_starts[] = {
    {"NoArguments", {}, EINVAL},
    {"TaplineNameOnly", {"tapline"}, EINVAL},
    {"NoProgram", {"tapline", "x"}, EINVAL},
    {"EmptyProgram", {"tapline", "x", ""}, ENOENT},
    {"Missing", {"tapline", "x", "/nonexistent/tapline-test-program"}, ENOENT},
    {"NotOnPath", {"tapline", "x", "tapline-no-such-program-on-path"}, ENOENT},
    {"Directory", {"tapline", "x", SOURCE_DIR}, EACCES},
    {"NotExecutable", {"tapline", "x", SOURCE_DIR "/tests/tapline.cmake"}, EACCES},
};

INSTANTIATE_CASES(Starts, TaplineLauncherFailedStart, failed_starts);

// The search on PATH: the first program found runs, a file that is no program is refused
// rather than handed to the shell, and a refusal outranks a miss.
struct path_search_case : named_case {
    const char *path; // with DIR for the fixture's folder
    const char *program;
    int error; // errno after the failed start, or 0 when it starts
};

class TaplineLauncherPath : public LauncherFixture, public case_test<path_search_case> {
protected:
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(folder), nullptr);
        write_file("plain", "not a program\n", 0755);
        write_file("closed", "#!/bin/sh\n", 0644);
        const char *old = getenv("PATH");
        saved_path = old != nullptr ? old : "";
        std::string path = GetParam().path;
        for (std::size_t at; (at = path.find("DIR")) != std::string::npos;)
            path.replace(at, 3, folder);
        setenv("PATH", path.c_str(), 1);
        open_pipe();
    }
    void TearDown() override
    {
        close_pipe();
        setenv("PATH", saved_path.c_str(), 1);
        unlink((std::string(folder) + "/plain").c_str());
        unlink((std::string(folder) + "/closed").c_str());
        rmdir(folder);
    }
    void write_file(const char *name, const std::string &text, mode_t mode)
    {
        std::string file = std::string(folder) + "/" + name;
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    char folder[32] = "/tmp/tapline-path-XXXXXX";
    std::string saved_path;
};

TEST_P(TaplineLauncherPath, FindsWhatExecWould)
{
    errno = 0;
    pid_t pid = start({"tapline", "x", GetParam().program}, ends[1]);
    if (GetParam().error != 0) {
        EXPECT_EQ(pid, -1);
        EXPECT_EQ(errno, GetParam().error) << std::strerror(errno);
        return;
    }
    ASSERT_GT(pid, 0) << std::strerror(errno);
    EXPECT_EQ(wait_program(pid), 0);
}

const path_search_case path_searches[] = {
    {"LaterElementFinds", "/nonexistent:DIR:/bin:/usr/bin", "true", 0},
    {"NotAProgramIsRefused", "/nonexistent:DIR", "plain", ENOEXEC},
    {"RefusalOutranksAMiss", "DIR:/nonexistent", "closed", EACCES},
    {"MissingEverywhere", "/nonexistent:DIR", "nothing", ENOENT},
};

INSTANTIATE_CASES(Searches, TaplineLauncherPath, path_searches);

class TaplineLauncher : public LauncherFixture, public testing::Test {
protected:
    void SetUp() override { open_pipe(); }
    void TearDown() override { close_pipe(); }
};

TEST_F(TaplineLauncher, ChildWritesIntoThePipeAndIsFoundOnPath)
{
    pid_t pid = start({"tapline", "x", "sh", "-c", "printf out; printf err >&2"}, ends[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_program(pid), 0);
    close(ends[1]);
    ends[1] = -1;
    std::string got;
    char buffer[64];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(got, "outerr");
}

// Each step the new process takes is checked: output it cannot set up makes a failed start
// with its reason, not a child whose output goes elsewhere.
TEST_F(TaplineLauncher, OutputThatCannotBeSetUpIsAFailedStart)
{
    // High enough that the report pipe the start makes cannot take it.
    constexpr int NOT_OPEN = 1000;
    ASSERT_EQ(fcntl(NOT_OPEN, F_GETFD), -1);
    errno = 0;
    EXPECT_EQ(start({"tapline", "x", "true"}, NOT_OPEN), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
