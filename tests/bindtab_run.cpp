#include "bindtab_run.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

extern char **environ;

namespace {

int memory_file()
{
    int fd = memfd_create("bindtab_test", MFD_CLOEXEC);
    EXPECT_NE(fd, -1);
    return fd;
}

std::string contents(int fd)
{
    std::string bytes;
    char block[65536];
    ssize_t got;
    off_t at = 0;
    while ((got = pread(fd, block, sizeof block, at)) > 0) {
        bytes.append(block, static_cast<std::size_t>(got));
        at += got;
    }
    return bytes;
}

}  // namespace

int input_holding(const std::string &bytes)
{
    int fd = memory_file();
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return fd;
}

program_run run_program(const std::vector<std::string> &argv, int in, int out)
{
    int caught_out = out == -1 ? memory_file() : -1;
    int caught_err = memory_file();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out == -1 ? caught_out : out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, caught_err, STDERR_FILENO);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    program_run run{-1, "", ""};
    pid_t pid;
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(failed, 0) << "cannot start " << argv[0];
    if (failed == 0) {
        int status;
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (caught_out != -1) {
        run.out = contents(caught_out);
        close(caught_out);
    }
    run.err = contents(caught_err);
    close(caught_err);
    return run;
}

program_run run_bindtab(const std::string &bytes)
{
    int in = input_holding(bytes);
    program_run run = run_program({BINDTAB_PATH}, in);
    close(in);
    return run;
}
