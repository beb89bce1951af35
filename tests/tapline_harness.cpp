#include "tests/tapline_harness.h"

#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int DEADLINE_SECONDS = 20;
constexpr int SMALL_CHANNEL_BYTES = 4096;
constexpr std::size_t SLOW_READ_BYTES = 512;
constexpr std::size_t READ_BYTES = 4096;

using clock_type = std::chrono::steady_clock;

struct fd_pair {
    int read = -1;
    int write = -1;
};

fd_pair make_pipe(int flags)
{
    int ends[2] = {-1, -1};
    EXPECT_EQ(pipe2(ends, O_CLOEXEC | flags), 0);
    return {ends[0], ends[1]};
}

// The editor's end first, the server's second.
fd_pair make_channel(channel_kind kind)
{
    if (kind == CHANNEL_FULL_DEVICE) {
        int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        EXPECT_NE(full, -1);
        return {-1, full};
    }
    if (kind == CHANNEL_NONBLOCKING_SOCKET) {
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        int size = SMALL_CHANNEL_BYTES;
        setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        return {ends[0], ends[1]};
    }
    fd_pair ends = make_pipe(kind == CHANNEL_NONBLOCKING_PIPE ? O_NONBLOCK : 0);
    if (kind == CHANNEL_NONBLOCKING_PIPE)
        fcntl(ends.write, F_SETPIPE_SZ, SMALL_CHANNEL_BYTES);
    return ends;
}

void close_fd(int *fd)
{
    if (*fd != -1)
        close(*fd);
    *fd = -1;
}

// The one place the stream is read as records: each record in order, and what broke the
// stream, if anything did (a stream read only in part ends early).
void decode_stream(const std::string &stream, std::vector<seen_record> *records,
                   std::string *reader_error)
{
    records->clear();
    reader_error->clear();
    tap_reader *reader = tap_reader_new();
    ASSERT_NE(reader, nullptr);
    unsigned long long offset = 0;
    if (tap_reader_feed(reader, stream.data(), stream.size(), collect_record, records) == -1 ||
        tap_reader_end(reader) == -1) {
        const char *problem = tap_reader_problem(reader, &offset);
        *reader_error = std::string(problem != nullptr ? problem : "broken") + " at offset " +
                        std::to_string(offset);
    }
    tap_reader_free(reader);
}

// Takes what one descriptor has: false once it has ended.
bool take(int fd, std::size_t most, std::string *into)
{
    char buffer[READ_BYTES];
    ssize_t got = read(fd, buffer, most < sizeof buffer ? most : sizeof buffer);
    if (got > 0) {
        into->append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    return got == -1 && (errno == EINTR || errno == EAGAIN);
}

// Reads the channel and standard error as they come, until `wanted` is in the output (when
// given) or both have ended. Returns false when that has not happened by the deadline.
bool read_outputs(live_server *server, const std::string *wanted)
{
    auto deadline = clock_type::now() + std::chrono::seconds(DEADLINE_SECONDS);
    for (;;) {
        if (wanted != nullptr) {
            decode_stream(server->run.stream, &server->run.records, &server->run.reader_error);
            if (server->run.output().find(*wanted) != std::string::npos)
                return true;
        }
        if (server->channel == -1 && server->errors == -1)
            return wanted == nullptr;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          clock_type::now());
        if (left.count() <= 0)
            return false;
        pollfd watched[2] = {{server->channel, POLLIN, 0}, {server->errors, POLLIN, 0}};
        int ready = poll(watched, 2, static_cast<int>(left.count()));
        if (ready == -1 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        if (watched[0].revents != 0) {
            bool slow = server->read_pause_ms > 0;
            if (slow)
                std::this_thread::sleep_for(std::chrono::milliseconds(server->read_pause_ms));
            if (!take(server->channel, slow ? SLOW_READ_BYTES : READ_BYTES, &server->run.stream))
                close_fd(&server->channel);
        }
        if (watched[1].revents != 0 && !take(server->errors, READ_BYTES, &server->run.errors))
            close_fd(&server->errors);
    }
}

} // namespace

std::string server_run::output() const
{
    return joined_output(records);
}

int16_t low_16_bits(long value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

void expect_normal_stream(const server_run &run, int status)
{
    ASSERT_EQ(run.reader_error, "");
    ASSERT_GE(run.records.size(), 2u);
    EXPECT_EQ(run.records.front().kind, TAP_START);
    EXPECT_EQ(run.records.back().kind, TAP_EXIT);
    EXPECT_EQ(run.records.back().value, low_16_bits(status));
    EXPECT_EQ(run.status, status & 0xFF);
    for (const seen_record &record : run.records) {
        EXPECT_EQ(record.sender, low_16_bits(run.server_pid));
        if (record.kind == TAP_OUTPUT) {
            EXPECT_GE(record.data.size(), 1u);
            EXPECT_LE(record.data.size(), 512u);
        }
    }
}

std::vector<std::string> child_steps(const std::vector<std::string> &steps)
{
    std::vector<std::string> args = {"x", HELPER_CHILD_PATH};
    args.insert(args.end(), steps.begin(), steps.end());
    return args;
}

std::vector<std::string> launcher_steps(const std::vector<std::string> &steps)
{
    std::vector<std::string> launcher = {HELPER_CHILD_PATH};
    launcher.insert(launcher.end(), steps.begin(), steps.end());
    launcher.push_back("exec");
    return launcher;
}

void start_server(live_server *server, const std::vector<std::string> &args,
                  const server_options &options)
{
    // Input the server never reads must not end the test; the server starts at the default.
    signal(SIGPIPE, SIG_IGN);
    fd_pair in = make_pipe(0);
    fd_pair channel = make_channel(options.channel);
    fd_pair errors = options.errors_on_channel ? fd_pair{} : make_pipe(0);
    std::vector<std::string> argv = options.launcher;
    argv.push_back(TAPLINE_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    server->run.server_pid = spawn_program(argv, in.read, channel.write,
                                           options.errors_on_channel ? channel.write
                                                                     : errors.write);
    close_fd(&in.read);
    close_fd(&channel.write);
    close_fd(&errors.write);
    server->input = in.write;
    server->channel = channel.read;
    server->errors = errors.read;
    server->read_pause_ms = options.read_pause_ms;
    if (!options.input.empty() &&
        write(server->input, options.input.data(), options.input.size()) == -1)
        server->run.errors = "input not written";
    if (!options.hold_input)
        close_fd(&server->input);
}

bool read_until_output(live_server *server, const std::string &text)
{
    return read_outputs(server, &text);
}

void drop_channel(live_server *server)
{
    close_fd(&server->channel);
}

server_run finish_server(live_server *server)
{
    if (!read_outputs(server, nullptr)) {
        ADD_FAILURE() << "tapline's outputs had not ended within " << DEADLINE_SECONDS << " s";
        kill(server->run.server_pid, SIGKILL);
    }
    server->run.status = wait_program_within(server->run.server_pid, DEADLINE_SECONDS);
    if (server->run.status == -1)
        ADD_FAILURE() << "tapline had not ended within " << DEADLINE_SECONDS << " s";
    decode_stream(server->run.stream, &server->run.records, &server->run.reader_error);
    close_fd(&server->input);
    close_fd(&server->channel);
    close_fd(&server->errors);
    return server->run;
}

server_run run_server(const std::vector<std::string> &args, const server_options &options)
{
    live_server server;
    start_server(&server, args, options);
    return finish_server(&server);
}
