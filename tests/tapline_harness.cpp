#include "tapline_harness.h"
#include "program_run.h"

#include "common/port_wire.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace {

struct pipe_ends {
    int read = -1;
    int write = -1;
};

pipe_ends make_pipe()
{
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) == -1)
        return {};
    return {ends[0], ends[1]};
}

void close_fd(int &fd)
{
    if (fd != -1)
        close(fd);
    fd = -1;
}

// Reads both pipes to their end: the stream ends when the server does.
void read_to_end(int out, int err, std::string &stream, std::string &errors)
{
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *sinks[2] = {&stream, &errors};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) == -1) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd == -1 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

void collect(const tap_record *record, void *context)
{
    auto *records = static_cast<std::vector<decoded_record> *>(context);
    std::int16_t count = record->kind == TAP_START  ? START_RECORD_COUNT
                         : record->kind == TAP_EXIT ? EXIT_RECORD_COUNT
                                                    : static_cast<std::int16_t>(record->size);
    std::string data;
    if (record->data != nullptr)
        data.assign(reinterpret_cast<const char *>(record->data), record->size);
    records->push_back({record->kind, static_cast<std::int16_t>(record->sender), count,
                        static_cast<std::int16_t>(record->value), data});
}

void decode(server_run &run)
{
    tap_reader *reader = tap_reader_new();
    unsigned long long offset = 0;
    if (tap_reader_feed(reader, run.stream.data(), run.stream.size(), collect, &run.records) == -1 ||
        tap_reader_end(reader) == -1) {
        const char *problem = tap_reader_problem(reader, &offset);
        run.reader_error = std::string(problem ? problem : "broken") + " at offset " +
                           std::to_string(offset);
    }
    tap_reader_free(reader);
}

} // namespace

std::string server_run::output() const
{
    std::string joined;
    for (const decoded_record &record : records) {
        if (record.kind == TAP_OUTPUT)
            joined += record.data;
    }
    return joined;
}

std::vector<std::string> child_steps(const std::vector<std::string> &steps)
{
    std::vector<std::string> args = {"x", HELPER_CHILD_PATH};
    args.insert(args.end(), steps.begin(), steps.end());
    return args;
}

server_run run_server(const std::vector<std::string> &args, const server_options &options)
{
    // Input the server never reads must not end the test; the server keeps the default.
    signal(SIGPIPE, SIG_IGN);
    server_run run;
    pipe_ends in = make_pipe(), out = make_pipe(), err = make_pipe();
    if (in.read == -1 || out.read == -1 || err.read == -1)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    for (int fd : options.open_fds)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_text = options.launcher;
    argv_text.push_back(options.launcher.empty() ? "tapline" : TAPLINE_PATH);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const char *program = options.launcher.empty() ? TAPLINE_PATH : argv[0];
    int spawned = posix_spawnp(&run.server_pid, program, &actions, &attributes, argv.data(),
                               environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (spawned != 0) {
        run.server_pid = -1;
    } else {
        if (!options.input.empty() &&
            write(in.write, options.input.data(), options.input.size()) == -1)
            run.errors = "input not written";
        if (!options.hold_input)
            close_fd(in.write);
        read_to_end(out.read, err.read, run.stream, run.errors);
        run.status = wait_program(run.server_pid);
        decode(run);
    }
    close_fd(in.write);
    close_fd(out.read);
    close_fd(err.read);
    return run;
}
