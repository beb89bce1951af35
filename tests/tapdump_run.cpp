/*
 * Starts tapdump in three ways: in one go, live, or over slow non-blocking pipes. A live run goes
 * through start_live_tapdump, then feed and read_exactly in turn, then finish_live, all sharing
 * the descriptors in one live_dump. finish_live closes those descriptors, so it comes last and
 * only once.
 */
#include "tests/tapdump_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>


namespace {

constexpr size_t SLOW_PIECE = 4096;
constexpr int FEED_PAUSE_MS = 10;
constexpr int READ_DELAY_MS = 500;
constexpr int READ_PAUSE_MS = 2;

// Reads until `limit` bytes have come or the input ends.
std::string read_up_to(int fd, size_t limit)
{
    std::string bytes;
    while (bytes.size() < limit) {
        char block[4096];
        // Asking for no more than is missing leaves later bytes in the pipe for the next call:
        // with a limit of 5000, a first read of 4096 is followed by one of at most 904.
        ssize_t got = read(fd, block, std::min(sizeof block, limit - bytes.size()));
        if (got == -1 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(block, static_cast<size_t>(got));
    }
    return bytes;
}

std::vector<std::string> tapdump_argv(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{TAPDUMP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

program_run run_with_input(const std::vector<std::string> &argv, const std::string &input,
                           int out_fd)
{
    int in = input_holding(input);
    program_run result = run_program(argv, in, out_fd);
    // Only the input descriptor is closed here; `out_fd` stays the caller's.
    close(in);
    return result;
}

program_run run_tapdump(const std::vector<std::string> &args, const std::string &input, int out_fd)
{
    return run_with_input(tapdump_argv(args), input, out_fd);
}

live_dump start_live_tapdump(const std::vector<std::string> &args,
                             const std::vector<std::string> &launcher)
{
    std::vector<std::string> argv = launcher;
    for (const std::string &arg : tapdump_argv(args))
        argv.push_back(arg);
    int in_pipe[2], out_pipe[2];
    EXPECT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    live_dump dump;
    dump.err_file = memory_file();
    dump.pid = spawn_program(argv, in_pipe[0], out_pipe[1], dump.err_file);
    // The test must not keep the program's ends: with its own copy of the output's write end open,
    // finish_live would never see the end of the output.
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

program_run finish_live(live_dump &dump)
{
    close(dump.in);
    program_run result;
    // Reading comes before waiting, since a program blocked on a full pipe would never exit.
    result.out = read_up_to(dump.out, SIZE_MAX);
    close(dump.out);
    result.status = wait_program(dump.pid);
    result.err = file_contents(dump.err_file);
    close(dump.err_file);
    return result;
}

program_run run_tapdump_nonblocking(const std::vector<std::string> &args, const std::string &input)
{
    slow_pipes pipes;
    pipes.block = SLOW_PIECE;
    pipes.feed_pause_ms = FEED_PAUSE_MS;
    pipes.read_pause_ms = READ_PAUSE_MS;
    pipes.read_delay_ms = READ_DELAY_MS;
    return run_program_slowly(tapdump_argv(args), input, pipes);
}
