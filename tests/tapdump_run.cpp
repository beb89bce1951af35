#include "tapdump_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char **environ;

namespace {

int scratch_file()
{
    int fd = memfd_create("tapdump_test", MFD_CLOEXEC);
    EXPECT_NE(fd, -1);
    return fd;
}

// Reads until `limit` bytes have come or the input ends.
std::string read_up_to(int fd, size_t limit)
{
    std::string bytes;
    while (bytes.size() < limit) {
        char block[4096];
        ssize_t got = read(fd, block, std::min(sizeof block, limit - bytes.size()));
        if (got == -1 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(block, static_cast<size_t>(got));
    }
    return bytes;
}

std::string file_contents(int fd)
{
    lseek(fd, 0, SEEK_SET);
    std::string bytes = read_up_to(fd, SIZE_MAX);
    close(fd);
    return bytes;
}

pid_t spawn(const std::vector<std::string> &argv, int in, int out, int err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(failed, 0) << "cannot start " << argv[0];
    return failed == 0 ? pid : -1;
}

int wait_for(pid_t pid)
{
    if (pid == -1)
        return -1;
    int status;
    while (waitpid(pid, &status, 0) == -1)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> tapdump_argv(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{TAPDUMP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

dump_result run_with_input(const std::vector<std::string> &argv, const std::string &input,
                           int out_fd)
{
    int in = scratch_file();
    EXPECT_EQ(write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    lseek(in, 0, SEEK_SET);
    int out = out_fd == -1 ? scratch_file() : out_fd;
    int err = scratch_file();
    dump_result result;
    result.status = wait_for(spawn(argv, in, out, err));
    close(in);
    if (out_fd == -1)
        result.out = file_contents(out);
    result.err = file_contents(err);
    return result;
}

dump_result run_tapdump(const std::vector<std::string> &args, const std::string &input, int out_fd)
{
    return run_with_input(tapdump_argv(args), input, out_fd);
}

live_dump start_live_tapdump(const std::vector<std::string> &args)
{
    int in_pipe[2], out_pipe[2];
    EXPECT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    live_dump dump;
    dump.err_file = scratch_file();
    dump.pid = spawn(tapdump_argv(args), in_pipe[0], out_pipe[1], dump.err_file);
    close(in_pipe[0]);
    close(out_pipe[1]);
    dump.in = in_pipe[1];
    dump.out = out_pipe[0];
    return dump;
}

void feed(live_dump &dump, const std::string &bytes)
{
    EXPECT_EQ(write(dump.in, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string read_exactly(live_dump &dump, size_t size)
{
    return read_up_to(dump.out, size);
}

dump_result finish_live(live_dump &dump)
{
    close(dump.in);
    dump_result result;
    result.out = read_up_to(dump.out, SIZE_MAX);
    close(dump.out);
    result.status = wait_for(dump.pid);
    result.err = file_contents(dump.err_file);
    return result;
}
