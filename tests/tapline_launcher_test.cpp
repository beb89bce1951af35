// start_child: what a failed start gives, and that the server's own descriptors are left alone.
#include "launcher.h"

#include <gtest/gtest.h>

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

int start(std::vector<std::string> args, int write_fd)
{
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return start_child(write_fd, static_cast<int>(args.size()), argv.data());
}

class TaplineLauncher : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        child_running.store(0);
        before = standard_descriptors();
    }
    void TearDown() override
    {
        EXPECT_EQ(standard_descriptors(), before);
        close(ends[0]);
        close(ends[1]);
    }
    int ends[2];
    std::vector<file_identity> before;
};

TEST_F(TaplineLauncher, FailedStartsAreKnownAtOnce)
{
    const std::vector<std::vector<std::string>> failing = {
        {},
        {"tapline"},
        {"tapline", "x"},
        {"tapline", "x", ""},
        {"tapline", "x", "/nonexistent/tapline-test-program"},
        {"tapline", "x", "tapline-no-such-program-on-path"},
        {"tapline", "x", SOURCE_DIR},                            // a directory
        {"tapline", "x", SOURCE_DIR "/tests/tapline.cmake"},     // not executable
    };
    for (const std::vector<std::string> &args : failing) {
        EXPECT_EQ(start(args, ends[1]), -1) << (args.size() > 2 ? args[2] : "(no program)");
        EXPECT_EQ(child_running.load(), 0);
    }
}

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
