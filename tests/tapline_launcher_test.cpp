// start_child: what a failed start gives, and that the server's own descriptors are left alone.
#include "tapline/launcher.h"
#include "tests/case_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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
    return start_child(write_fd, static_cast<int>(args.size()), argv.data(), &signals);
}

class LauncherFixture {
protected:
    void open_pipe()
    {
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        child_running.store(0);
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

struct failed_start_case {
    const char *name;
    std::vector<std::string> args;
    int error;   // errno after the failed start
};

void PrintTo(const failed_start_case &c, std::ostream *out) { *out << c.name; }

class TaplineLauncherFailedStart : public LauncherFixture,
                                   public testing::TestWithParam<failed_start_case> {
protected:
    void SetUp() override { open_pipe(); }
    void TearDown() override { close_pipe(); }
};

TEST_P(TaplineLauncherFailedStart, IsKnownAtOnceWithItsReason)
{
    errno = 0;
    EXPECT_EQ(start(GetParam().args, ends[1]), -1);
    EXPECT_EQ(errno, GetParam().error);
    EXPECT_EQ(child_running.load(), 0);
}

const failed_start_case failed_starts[] = {
    {"NoArguments", {}, EINVAL},
    {"ServerNameOnly", {"tapline"}, EINVAL},
    {"NoProgram", {"tapline", "x"}, EINVAL},
    {"EmptyProgram", {"tapline", "x", ""}, ENOENT},
    {"Missing", {"tapline", "x", "/nonexistent/tapline-test-program"}, ENOENT},
    {"NotOnPath", {"tapline", "x", "tapline-no-such-program-on-path"}, ENOENT},
    {"Directory", {"tapline", "x", SOURCE_DIR}, EACCES},
    {"NotExecutable", {"tapline", "x", SOURCE_DIR "/tests/tapline.cmake"}, EACCES},
};

INSTANTIATE_TEST_SUITE_P(Starts, TaplineLauncherFailedStart, testing::ValuesIn(failed_starts),
                         case_name<failed_start_case>);

class TaplineLauncher : public LauncherFixture, public testing::Test {
protected:
    void SetUp() override { open_pipe(); }
    void TearDown() override { close_pipe(); }
};

TEST_F(TaplineLauncher, ChildWritesIntoThePipeAndIsFoundOnPath)
{
    pid_t pid = start({"tapline", "x", "sh", "-c", "printf out; printf err >&2"}, ends[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(child_running.load(), 1);
    int wait_status = 0;
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
    close(ends[1]);
    ends[1] = -1;
    std::string got;
    char buffer[64];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(got, "outerr");
}

} // namespace
