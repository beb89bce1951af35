/*
 * Starts programs for tests, feeds them input, waits for them to end and gathers what they wrote.
 * Both runners go through spawn_program and then wait_program, and program_status turns the raw
 * wait result into one number. run_program lets output collect in memory files and reads them
 * after the program has ended. run_program_slowly uses pipes instead, so it has to feed and read
 * at the same time and wait only afterwards.
 */
#include "tests/program_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <thread>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/fd_io.h"

extern char **environ;

int memory_file()
{
    int fd = memfd_create("program_run", MFD_CLOEXEC);
    EXPECT_NE(fd, -1);
    return fd;
}

int input_holding(const std::string &bytes)
{
    int fd = memory_file();
    // pwrite leaves the file offset at 0, so a program given this descriptor reads from the first
    // byte without a seek.
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return fd;
}

std::string file_contents(int fd)
{
    std::string bytes;
    char block[65536];
    ssize_t got;
    off_t at = 0;
    // The program's writes moved the offset it shares with this descriptor, so pread keeps its own
    // position in `at`. A read error ends the loop just as the end of the file does.
    while ((got = pread(fd, block, sizeof block, at)) > 0) {
        bytes.append(block, static_cast<std::size_t>(got));
        at += got;
    }
    return bytes;
}

pid_t spawn_program(const std::vector<std::string> &argv, int in, int out, int err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack close-on-exec, so 0, 1 and 2 stay open in the program while
    // close-on-exec originals do not.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    // Ignored signals and the blocked mask both survive an exec, so each is reset here.
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // Without these flags the two signal sets above would have no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char *> args;
    // The pointers borrow from `argv`, which must hold at least the program's name.
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(failed, 0) << "cannot start " << argv[0];
    return failed == 0 ? pid : -1;
}

namespace {

constexpr int STATUS_SIGNAL_BASE = 128;
constexpr auto WAIT_STEP = std::chrono::milliseconds(10);

int program_status(int wait_status)
{
    // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                  : STATUS_SIGNAL_BASE + WTERMSIG(wait_status);
}

} // namespace

int wait_program(pid_t pid)
{
    // waitpid would take -1 as any child and could reap an unrelated one.
    if (pid == -1)
        return -1;
    int status;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR)
            return -1;
    }
    return program_status(status);
}

int wait_adopted(pid_t pid, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Until the process has been handed over, waitpid fails with ECHILD, so a failure here
        // means try again.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return program_status(status);
        std::this_thread::sleep_for(WAIT_STEP);
    }
    kill(pid, SIGKILL);
    return -1;
}

int wait_program_within(pid_t pid, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status;
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended > 0)
            return program_status(status);
        if (ended == -1 && errno != EINTR)
            return -1;
        // Checked after waitpid, so even a limit of 0 seconds looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(WAIT_STEP);
    }
    // kill with -1 would signal every process this one may signal.
    if (pid != -1) {
        kill(pid, SIGKILL);
        wait_program(pid);
    }
    return -1;
}

program_run run_program(const std::vector<std::string> &argv, int in, int out)
{
    int caught_out = out == -1 ? memory_file() : -1;
    int caught_err = memory_file();
    program_run run;
    // Memory files grow as needed, so the program cannot block on unread output while it is waited
    // for.
    run.status = wait_program(spawn_program(argv, in, out == -1 ? caught_out : out, caught_err));
    if (caught_out != -1) {
        run.out = file_contents(caught_out);
        close(caught_out);
    }
    run.err = file_contents(caught_err);
    close(caught_err);
    return run;
}

program_run run_program_slowly(const std::vector<std::string> &argv, const std::string &input,
                               const slow_pipes &pipes)
{
    program_run run;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC | (pipes.input_non_blocking ? O_NONBLOCK : 0)) == -1 ||
        pipe2(out, O_CLOEXEC | (pipes.output_non_blocking ? O_NONBLOCK : 0)) == -1) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return run;
    }
    if (pipes.output_pipe_bytes > 0) {
        EXPECT_NE(fcntl(out[1], F_SETPIPE_SZ, pipes.output_pipe_bytes), -1);
    }
    int err = memory_file();
    pid_t pid = spawn_program(argv, in[0], out[1], err);
    // While this process held a write end of the output pipe, the read loop would never see its
    // end.
    close(in[0]);
    close(out[1]);

    // Feeding and reading run side by side: with one thread, both pipes could fill and each side
    // wait for the other.
    std::thread feeder([&] {
        // A program that gave up must fail this thread's writes, not kill the suite; the mask
        // is this thread's alone, and the program started with SIGPIPE at its default.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // With a block of 512, 1200 bytes go as 512, 512 and 176. `block` must be above 0 or `at`
        // never advances.
        for (std::size_t at = 0; at < input.size(); at += pipes.block) {
            std::size_t size = std::min(pipes.block, input.size() - at);
            if (write_all(in[1], input.data() + at, size) == -1)
                break;
            sleep_ms(pipes.feed_pause_ms);
        }
        // Closing the write end gives the program its end of input.
        close(in[1]);
    });
    sleep_ms(pipes.read_delay_ms);
    std::vector<char> block(pipes.block);
    for (ssize_t got; (got = read_some(out[0], block.data(), block.size())) > 0;) {
        run.out.append(block.data(), static_cast<std::size_t>(got));
        sleep_ms(pipes.read_pause_ms);
    }
    feeder.join();
    close(out[0]);
    run.status = wait_program(pid);
    run.err = file_contents(err);
    close(err);
    return run;
}
