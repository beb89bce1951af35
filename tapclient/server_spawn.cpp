// Starting tapline: three pipes, their far ends on tapline's 0, 1 and 2, and nothing else of
// the editor's; the near ends stay with the editor, non-blocking. tapline starts in a process
// group of its own, with every signal at its default and none blocked.
#include "tapclient/server_spawn.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/descriptor.h"
#include "common/process_end.h"
#include "common/signal_list.h"
#include "common/start_report.h"

extern char **environ;

namespace {

constexpr char INSTALLED_SERVER[] = TAPCLIENT_SERVER_PATH;
// tapline never reads its first operand; this one tells whoever lists processes who started it.
constexpr char PLACEHOLDER[] = "tapclient";
constexpr int FIRST_FREE_FD = 3;
constexpr int PIPE_READ = 0;
constexpr int PIPE_WRITE = 1;
constexpr int START_FAILED_STATUS = 127; // the new process's end when it cannot run tapline
// tapline's standard error is read only when a pump runs, which the record channel wakes, and
// tapline writes its reason before the record: the pipe must hold the longest reason, one line
// naming a program as long as the kernel takes an argument (128 KiB), and the message above.
constexpr int ERRORS_PIPE_BYTES = 256 * 1024;

// The kernel's clone3(2) arguments, the first version of them.
struct clone_arguments {
    std::uint64_t flags;
    std::uint64_t pidfd;
    std::uint64_t child_tid;
    std::uint64_t parent_tid;
    std::uint64_t exit_signal;
    std::uint64_t stack;
    std::uint64_t stack_size;
    std::uint64_t tls;
};

struct pipe_ends {
    fd_owner read;
    fd_owner write;
};

// A close-on-exec pipe with both ends above 2, so that putting one end on tapline's 0, 1 or
// 2 can never overwrite another. Returns 0, or -1 with errno set.
int make_pipe(pipe_ends *ends)
{
    int made[2];
    if (pipe2(made, O_CLOEXEC) == -1)
        return -1;
    fd_owner *owners[2] = {&ends->read, &ends->write};
    for (int i = 0; i < 2; ++i) {
        owners[i]->fd = made[i];
        if (made[i] < FIRST_FREE_FD) {
            fd_owner low(made[i]);
            owners[i]->fd = fcntl(low.fd, F_DUPFD_CLOEXEC, FIRST_FREE_FD);
        }
    }
    return ends->read.fd != -1 && ends->write.fd != -1 ? 0 : -1;
}

// Only the editor's own end is made non-blocking: each end is an open file of its own, so
// tapline's ends stay as tapline expects them.
int set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags == -1 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// tapline's argument vector: its own path, the placeholder, then the program's; the path
// comes first, in the same block, made absolute when it is relative and tapline is to start in
// another directory, so that it names the file the editor meant. nullptr and ENOMEM when
// there is no memory for it.
char **server_argv(const char *server, const char *directory, char *const argv[])
{
    std::size_t count = 0;
    while (argv[count] != nullptr)
        ++count;
    char here[PATH_MAX] = "";
    if (directory != nullptr && server[0] != '/' && getcwd(here, sizeof here) == nullptr)
        return nullptr;
    std::size_t here_size = std::strlen(here);
    std::size_t server_size = std::strlen(server) + 1;
    std::size_t vector_size = (count + 3) * sizeof(char *);
    auto *args = static_cast<char **>(std::malloc(vector_size + here_size + 1 + server_size));
    if (args == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    char *path = reinterpret_cast<char *>(args) + vector_size;
    std::memcpy(path, here, here_size);
    if (here_size > 0)
        path[here_size++] = '/';
    std::memcpy(path + here_size, server, server_size);
    args[0] = path;
    args[1] = const_cast<char *>(PLACEHOLDER);
    std::memcpy(args + 2, argv, (count + 1) * sizeof(char *));
    return args;
}

// What the new process needs, gathered before it exists: it may only make system calls.
struct server_start {
    char **args;           // args[0] is tapline's path
    const char *directory; // nullptr: the editor's
    char *const *environment;
    int input;   // tapline's standard input, the far end of the input pipe
    int records; // tapline's standard output, the far end of the record pipe
    int errors;  // tapline's standard error, the far end of the pipe the session reads
    int report;  // where the new process says why it could not run tapline
};

// tapline starts as a terminal starts a shell: every signal at its default and none blocked.
// What the editor ignores or blocks for itself would otherwise reach the program, which could
// not be interrupted, or would see a broken pipe as a write error. Returns 0, or -1 with
// errno set.
int reset_signals()
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (program_may_set(signal_number) && sigaction(signal_number, &fallback, nullptr) == -1)
            return -1;
    }
    sigset_t none;
    sigemptyset(&none);
    return sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The new process, a copy of the editor with every signal blocked: it leaves the editor's
// process group, sets up tapline's signals and descriptors and runs tapline. When any step
// fails, it tells the editor why on the report pipe, which a successful exec closes.
[[noreturn]] void become_server(const server_start *start)
{
    // The editor's group is signalled as a whole by a shell's job control or a terminal; the
    // session signals tapline alone, once. tapline's messages go to the session, never to
    // the editor's screen. Descriptors the editor left inheritable are none of its business.
    if (setpgid(0, 0) == 0 && reset_signals() == 0 && put_on(start->input, STDIN_FILENO) == 0 &&
        put_on(start->records, STDOUT_FILENO) == 0 && put_on(start->errors, STDERR_FILENO) == 0 &&
        (start->directory == nullptr || chdir(start->directory) == 0) &&
        keep_private_descriptors(FIRST_FREE_FD) == 0)
        execve(start->args[0], start->args, start->environment);
    report_start_failure(start->report, START_FAILED_STATUS);
}

// A new process that goes on here as a copy of this one, as fork(2) makes it, with a
// process descriptor for it taken at its birth: signals and the wait then reach it and no
// other process, even once someone else has reaped it. Where clone3(2) is refused, as some
// sandboxes refuse it, the older clone(2) takes the same flag; without either, fork(2), and
// no descriptor. Returns the id (0 in the new process), or -1 with errno set.
pid_t start_process(int *pidfd)
{
    *pidfd = -1;
    clone_arguments arguments{};
    arguments.flags = CLONE_PIDFD;
    arguments.pidfd = reinterpret_cast<std::uintptr_t>(pidfd);
    arguments.exit_signal = SIGCHLD;
    long pid = syscall(SYS_clone3, &arguments, sizeof arguments);
    if (pid != -1 || errno != ENOSYS)
        return static_cast<pid_t>(pid);
#if defined(__x86_64__) || defined(__aarch64__)
    // On these the third argument is where the kernel puts the descriptor.
    pid = syscall(SYS_clone, CLONE_PIDFD | SIGCHLD, nullptr, pidfd, nullptr, nullptr);
    if (pid != -1 || errno != EINVAL)
        return static_cast<pid_t>(pid);
#endif
    return fork();
}

// Waits for a new process that could not run tapline, by its descriptor. Without one, by its
// id, unless the editor ignores SIGCHLD: the kernel has then reaped it, and the id may be
// another process's.
void reap_failed(pid_t pid, int pidfd)
{
    siginfo_t ended{};
    if (pidfd != -1) {
        best_effort(wait_for_end(P_PIDFD, static_cast<id_t>(pidfd), &ended, WEXITED));
        return;
    }
    struct sigaction child_exits {};
    sigaction(SIGCHLD, nullptr, &child_exits);
    if (child_exits.sa_handler != SIG_IGN && (child_exits.sa_flags & SA_NOCLDWAIT) == 0)
        best_effort(wait_for_end(P_PID, static_cast<id_t>(pid), &ended, WEXITED));
}

// Starts tapline on the far ends. Returns 0, or -1 with errno set and nothing left running.
int spawn_on(const server_start *start, server_link *link)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) == -1)
        return -1;
    fd_owner report_read(report[PIPE_READ]);
    fd_owner report_write(report[PIPE_WRITE]);
    // No handler of the editor's may run in the new process before it has reset them all.
    sigset_t all, kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    server_start in_child = *start;
    in_child.report = report_write.fd;
    int pidfd = -1;
    pid_t pid = start_process(&pidfd);
    if (pid == 0)
        become_server(&in_child);
    int error = errno;
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    if (pid == -1) {
        errno = error;
        return -1;
    }
    fd_owner process(pidfd);
    close_open(&report_write.fd);
    // The report's end closes with the exec, so a tapline that is missing or not executable
    // fails here, as does a directory that cannot be entered.
    int reason = 0;
    if (read_start_report(report_read.fd, &reason) == 1) {
        reap_failed(pid, process.fd);
        errno = reason;
        return -1;
    }
    link->pid = pid;
    link->pidfd = process.release();
    return 0;
}

} // namespace

int spawn_server(const server_request *request, char *const argv[], server_link *link)
{
    pipe_ends input, records, errors;
    if (make_pipe(&input) == -1 || make_pipe(&records) == -1 || make_pipe(&errors) == -1 ||
        set_nonblocking(input.write.fd) == -1 || set_nonblocking(records.read.fd) == -1 ||
        set_nonblocking(errors.read.fd) == -1)
        return -1;
    // Refused only beyond the user's pipe quota; the usual size then holds any name up to 64 KiB.
    fcntl(errors.write.fd, F_SETPIPE_SZ, ERRORS_PIPE_BYTES);
    const char *server = request->server != nullptr ? request->server : INSTALLED_SERVER;
    char **args = server_argv(server, request->directory, argv);
    if (args == nullptr)
        return -1;
    server_start start{args,
                       request->directory,
                       request->environment != nullptr ? request->environment : environ,
                       input.read.fd,
                       records.write.fd,
                       errors.write.fd,
                       -1};
    int result = spawn_on(&start, link);
    std::free(args);
    if (result == -1)
        return -1;
    // The far ends are tapline's alone now; the near ends stay with the session.
    link->input_fd = input.write.release();
    link->records_fd = records.read.release();
    link->errors_fd = errors.read.release();
    return 0;
}
