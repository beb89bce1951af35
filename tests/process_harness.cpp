/*
 * Starts programs on chosen descriptors, collects what they write and limits how long a test waits
 * for them. spawn_program() does the starting and wait_program() fetches the status, polling
 * against a test_deadline. Output takes one of two ways: run_program() sends it to memory files
 * and reads them after the end, while a live_program writes to pipes that read_live() drains into
 * out_seen and err_seen. A live program goes through start_live(), then any feeding and reading,
 * then finish_live(), which closes its descriptors.
 */
#include "tests/process_harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/exit_status.h"
#include "common/fd_io.h"

extern char **environ;

namespace {

constexpr int WAIT_STEP_MS = 10;
constexpr std::size_t READ_BYTES = 4096;

// Folds both ways of ending into one number: exit(3) gives 3, death by SIGKILL (9) gives
// STATUS_SIGNAL_BASE + 9.
int program_status(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                  : STATUS_SIGNAL_BASE + WTERMSIG(wait_status);
}

void close_fd(int *fd)
{
    if (*fd != -1)
        close(*fd);
    *fd = -1;
}

// The status `pid` ended with, once it has: -1 when the deadline passes first or the wait
// fails, each a test failure.
int wait_until(pid_t pid, const test_deadline &deadline)
{
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended > 0)
            return program_status(status);
        // ECHILD does not end the wait: an orphan may become this process's child later, so the
        // loop asks again until the deadline.
        if (ended == -1 && errno != EINTR && errno != ECHILD) {
            ADD_FAILURE() << "waitpid " << pid << ": " << std::strerror(errno);
            return -1;
        }
        if (deadline.passed()) {
            ADD_FAILURE() << "process " << pid << " had not ended within " << deadline.seconds
                          << " s";
            return -1;
        }
        sleep_ms(WAIT_STEP_MS);
    }
}

// Takes what one descriptor has into `into`: false once it has ended.
bool take(int fd, std::size_t most, std::string *into)
{
    char buffer[READ_BYTES];
    ssize_t got = read(fd, buffer, std::min(most, sizeof buffer));
    if (got > 0) {
        into->append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    // A read of 0 bytes is the end. An interrupted read or an empty non-blocking pipe is not, so
    // the descriptor stays open.
    return got == -1 && (errno == EINTR || errno == EAGAIN);
}

} // namespace

int test_time_scale()
{
    const char *text = std::getenv(TIME_SCALE_VARIABLE);
    if (text == nullptr)
        return 1;
    char *end = nullptr;
    errno = 0;
    long scale = std::strtol(text, &end, 10);
    // `end == text` refuses text without digits, `*end` a tail as in "2x", and errno a number too
    // large for long. With "3", a 30 s deadline becomes 90 s.
    if (end == text || *end != '\0' || errno != 0 || scale < 1 || scale > 1000) {
        ADD_FAILURE() << TIME_SCALE_VARIABLE << "=\"" << text
                      << "\": a whole number from 1 up is wanted";
        return 1;
    }
    return static_cast<int>(scale);
}

// `seconds` is declared before `at`, so it is set first and `at` uses the scaled value; the
// parameter hides the member, hence `this->`.
test_deadline::test_deadline(int seconds)
    : seconds(seconds * test_time_scale()),
      at(std::chrono::steady_clock::now() + std::chrono::seconds(this->seconds))
{
}

bool test_deadline::passed() const
{
    return std::chrono::steady_clock::now() >= at;
}

// Kept from going below 0, because poll() takes a negative timeout to mean no limit.
int test_deadline::milliseconds_left() const
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        at - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

int memory_file()
{
    int fd = memfd_create("process_harness", MFD_CLOEXEC);
    EXPECT_NE(fd, -1);
    return fd;
}

int input_holding(const std::string &bytes)
{
    int fd = memory_file();
    // pwrite() leaves the file offset at 0. The program shares that offset through its duplicated
    // descriptor, so after a plain write() it would start reading at the end.
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return fd;
}

std::string file_contents(int fd)
{
    std::string bytes;
    char chunk[65536];
    ssize_t got;
    off_t at = 0;
    while ((got = pread(fd, chunk, sizeof chunk, at)) > 0) {
        bytes.append(chunk, static_cast<std::size_t>(got));
        at += got;
    }
    return bytes;
}

// Close-on-exec keeps a write end from leaking into another program, where it would hide the end
// of the stream from the reader. `flags` apply to both ends.
fd_pair make_pipe(int flags)
{
    int ends[2] = {-1, -1};
    EXPECT_EQ(pipe2(ends, O_CLOEXEC | flags), 0) << std::strerror(errno);
    return {ends[0], ends[1]};
}

pid_t spawn_program(const std::vector<std::string> &argv, int in, int out, int err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    // Ignored signals and the signal mask survive an exec, so a test that ignores or blocks
    // SIGPIPE would otherwise hand that on to the program.
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char *> args;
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

int wait_program(pid_t pid, int seconds)
{
    int status = wait_until(pid, test_deadline(seconds));
    // The second wait reaps the killed process. A `pid` of -1 is left out, because kill(-1) would
    // signal every process the test may signal.
    if (status == -1 && pid > 0 && kill(pid, SIGKILL) == 0)
        wait_until(pid, test_deadline(seconds));
    return status;
}

program_run run_program(const std::vector<std::string> &argv, int in, int out, int seconds)
{
    // A memory file needs no reader while the program runs, whereas a full pipe would block it, so
    // all reading can come after the wait.
    int caught_out = out == -1 ? memory_file() : -1;
    int caught_err = memory_file();
    program_run run;
    pid_t pid = spawn_program(argv, in, out == -1 ? caught_out : out, caught_err);
    if (pid != -1)
        run.status = wait_program(pid, seconds);
    if (caught_out != -1) {
        run.out = file_contents(caught_out);
        close(caught_out);
    }
    run.err = file_contents(caught_err);
    close(caught_err);
    return run;
}

program_run run_with_input(const std::vector<std::string> &argv, const std::string &input, int out)
{
    int in = input_holding(input);
    program_run run = run_program(argv, in, out);
    close(in);
    return run;
}

// The program's ends must be closed here: while this process held out.write, out.read would never
// reach its end. The pairs are copies, so the caller's own keep the old numbers.
void start_live(live_program *program, const std::vector<std::string> &argv, fd_pair in,
                fd_pair out, fd_pair err)
{
    program->pid = spawn_program(argv, in.read, out.write, err.write);
    close_fd(&in.read);
    // A write end shared by both outputs must be closed only once.
    if (err.write != out.write)
        close_fd(&err.write);
    close_fd(&out.write);
    program->in = in.write;
    program->out = out.read;
    program->err = err.read;
}

live_program start_live(const std::vector<std::string> &argv)
{
    live_program program;
    start_live(&program, argv, make_pipe(), make_pipe(), make_pipe());
    return program;
}

void feed(live_program *program, const std::string &bytes)
{
    EXPECT_EQ(write_all(program->in, bytes.data(), bytes.size()), 0) << std::strerror(errno);
}

// Each pass tests `done` before it reads, so text already in out_seen answers without waiting. An
// output that ends becomes -1, which poll() skips, and the loop goes on with the other.
bool read_live(live_program *program, const std::function<bool(const live_program &)> &done,
               int seconds)
{
    test_deadline deadline(seconds);
    for (;;) {
        if (done && done(*program))
            return true;
        if (program->out == -1 && program->err == -1)
            return !done;
        int left = deadline.milliseconds_left();
        if (left == 0) {
            ADD_FAILURE() << "process " << program->pid << ": its outputs had not "
                          << (done ? "shown what was awaited" : "ended") << " within "
                          << deadline.seconds << " s; seen so far: \"" << program->out_seen << "\"";
            return false;
        }
        pollfd watched[2] = {{program->out, POLLIN, 0}, {program->err, POLLIN, 0}};
        int ready = poll(watched, 2, left);
        if (ready == -1 && errno != EINTR) {
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            return false;
        }
        if (ready <= 0)
            continue;
        // Any event counts, not just POLLIN: a pipe whose writers have gone reports POLLHUP, and
        // take() must then read its end.
        if (watched[0].revents != 0) {
            if (program->read_pause_ms > 0)
                sleep_ms(program->read_pause_ms);
            if (!take(program->out, program->read_chunk, &program->out_seen))
                close_fd(&program->out);
        }
        if (watched[1].revents != 0 && !take(program->err, READ_BYTES, &program->err_seen))
            close_fd(&program->err);
    }
}

bool read_until(live_program *program, const std::string &text)
{
    return read_live(program, [&text](const live_program &p) {
        return p.out_seen.find(text) != std::string::npos;
    });
}

std::string read_exactly(live_program *program, std::size_t size)
{
    read_live(program, [size](const live_program &p) { return p.out_seen.size() >= size; });
    // The surplus stays for the next call: with 10 bytes seen and `size` 4, 4 are returned and 6
    // remain in out_seen.
    std::string taken = program->out_seen.substr(0, size);
    program->out_seen.erase(0, taken.size());
    return taken;
}

// The input is closed first, since a program that reads to the end of its input would otherwise
// not finish. The reads and the wait each get a deadline of their own.
program_run finish_live(live_program *program, int seconds)
{
    close_fd(&program->in);
    program_run run;
    if (!read_live(program, nullptr, seconds) && program->pid > 0)
        kill(program->pid, SIGKILL);
    close_fd(&program->out);
    close_fd(&program->err);
    if (program->pid != -1)
        run.status = wait_program(program->pid, seconds);
    run.out = program->out_seen;
    run.err = program->err_seen;
    return run;
}

program_run run_program_slowly(const std::vector<std::string> &argv, const std::string &input,
                               const slow_pipes &pipes)
{
    fd_pair in = make_pipe(pipes.input_non_blocking ? O_NONBLOCK : 0);
    fd_pair out = make_pipe(pipes.output_non_blocking ? O_NONBLOCK : 0);
    if (pipes.output_pipe_bytes > 0) {
        EXPECT_NE(fcntl(out.write, F_SETPIPE_SZ, pipes.output_pipe_bytes), -1);
    }
    live_program program;
    program.read_chunk = pipes.chunk;
    program.read_pause_ms = pipes.read_pause_ms;
    start_live(&program, argv, in, out, make_pipe());
    // The feeder takes over this descriptor. With program.in at -1, finish_live() cannot close it
    // while the thread still writes.
    int feeding = program.in;
    program.in = -1;
    std::thread feeder([&] {
        // A program that gave up must fail this thread's writes, not kill the suite; the mask
        // is this thread's alone, and the program started with SIGPIPE at its default.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // With a chunk of 512, 1200 bytes go out as 512, 512 and 176. `chunk` must be above 0, or
        // `at` would not advance.
        for (std::size_t at = 0; at < input.size(); at += pipes.chunk) {
            std::size_t size = std::min(pipes.chunk, input.size() - at);
            if (write_all(feeding, input.data() + at, size) == -1)
                break;
            sleep_ms(pipes.feed_pause_ms);
        }
        close(feeding);
    });
    sleep_ms(pipes.read_delay_ms);
    program_run run = finish_live(&program);
    // The thread uses this call's locals by reference, so it has to end before they go.
    feeder.join();
    return run;
}

char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return '?';
    // The name in parentheses may itself hold spaces and ')', so the last one counts: in "42 (my)
    // prog) S 1" it is at 12, and 12 + 2 is the S.
    std::size_t at = line.rfind(')') + 2;
    return at < line.size() ? line[at] : '?';
}

bool await_state(pid_t pid, bool stopped)
{
    auto deadline = test_deadline().at;
    while (std::chrono::steady_clock::now() < deadline) {
        char state = process_state(pid);
        // '?' is refused either way, or a process that has gone would pass for one no longer
        // stopped.
        if ((state == 'T') == stopped && state != '?')
            return true;
        sleep_ms(WAIT_STEP_MS);
    }
    ADD_FAILURE() << "process " << pid << " is in state " << process_state(pid) << ", not "
                  << (stopped ? "stopped" : "running");
    return false;
}

std::string found_on_path(const std::string &program)
{
    // The name travels as $0, outside the script text, so the shell neither splits nor expands it.
    program_run found = run_with_input({"sh", "-c", "command -v \"$0\"", program}, "");
    return found.status == 0 && !found.out.empty() ? found.out.substr(0, found.out.size() - 1) : "";
}

terminal_pair open_test_terminal()
{
    terminal_pair terminal;
    terminal.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_NE(terminal.master, -1) << std::strerror(errno);
    // The other side cannot be opened before grantpt() and unlockpt(). ptsname() returns a static
    // buffer, which the assignment copies at once.
    if (terminal.master != -1 && grantpt(terminal.master) == 0 && unlockpt(terminal.master) == 0)
        terminal.slave = ptsname(terminal.master);
    return terminal;
}

bool strace_can_trace()
{
    return std::system("strace -o /dev/null true > /dev/null 2>&1") == 0;
}

syscall_trace start_trace(const std::vector<std::string> &options)
{
    char path[] = "/tmp/mern-trace-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_NE(fd, -1) << "no scratch file for the trace";
    if (fd != -1)
        close(fd);
    syscall_trace trace{path, {"strace", "-f", "-o", path}};
    trace.wrapper.insert(trace.wrapper.end(), options.begin(), options.end());
    return trace;
}

// To be called after the traced program has ended, or the last lines may be missing.
std::string take_trace(syscall_trace *trace)
{
    std::ifstream file(trace->path);
    std::string seen((std::istreambuf_iterator<char>(file)), {});
    unlink(trace->path.c_str());
    return seen;
}
