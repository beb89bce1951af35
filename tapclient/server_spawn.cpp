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
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr char INSTALLED_SERVER[] = TAPCLIENT_SERVER_PATH;
// tapline never reads its first operand; this one tells whoever lists processes who started it.
constexpr char PLACEHOLDER[] = "tapclient";
constexpr int FIRST_FREE_FD = 3;
constexpr int PIPE_READ = 0;
constexpr int PIPE_WRITE = 1;
constexpr int START_FAILED_STATUS = 127;   // the new process's end when it cannot run tapline
constexpr unsigned MARK_CLOSE_ON_EXEC = 1U << 2;   // CLOSE_RANGE_CLOEXEC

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

void close_kept(int fd)
{
    int error = errno;
    if (fd != -1)
        close(fd);
    errno = error;
}

// A close-on-exec pipe with both ends above 2, so that putting one end on tapline's 0 or 1
// can never overwrite the other.
int make_pipe(int ends[2])
{
    if (pipe2(ends, O_CLOEXEC) == -1)
        return -1;
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= FIRST_FREE_FD)
            continue;
        int moved = fcntl(ends[i], F_DUPFD_CLOEXEC, FIRST_FREE_FD);
        close_kept(ends[i]);
        ends[i] = moved;
    }
    if (ends[PIPE_READ] != -1 && ends[PIPE_WRITE] != -1)
        return 0;
    close_kept(ends[PIPE_READ]);
    close_kept(ends[PIPE_WRITE]);
    return -1;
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
    char **args;                // args[0] is tapline's path
    const char *directory;      // nullptr: the editor's
    char *const *environment;
    int input;      // tapline's standard input, the far end of the input pipe
    int records;    // tapline's standard output, the far end of the record pipe
    int errors;     // tapline's standard error, the far end of the pipe the session reads
    int report;     // where the new process says why it could not run tapline
};

// `fd` on `target`, inherited across exec even when it is that number already.
int put_on(int fd, int target)
{
    if (fd == target)
        return fcntl(fd, F_SETFD, 0);
    return dup2(fd, target) == -1 ? -1 : 0;
}

// Every descriptor from 3 up is marked close-on-exec; without close_range(2), those below
// the descriptor limit one by one.
void keep_private_descriptors()
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, FIRST_FREE_FD, ~0U, MARK_CLOSE_ON_EXEC) == 0)
        return;
#endif
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == -1)
        return;
    for (rlim_t fd = FIRST_FREE_FD; fd < limit.rlim_cur; ++fd)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// tapline starts as a terminal starts a shell: every signal at its default and none blocked.
// What the editor ignores or blocks for itself would otherwise reach the program, which could
// not be interrupted, or would see a broken pipe as a write error. The numbers between the
// last standard signal and SIGRTMIN are the C library's own, which it lets no program set.
void reset_signals()
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP ||
            (signal_number > SIGSYS && signal_number < SIGRTMIN))
            continue;
        sigaction(signal_number, &fallback, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The new process, a copy of the editor with every signal blocked: it leaves the editor's
// process group, sets up tapline's signals and descriptors and runs tapline. When any step
// fails, it tells the editor why on the report pipe, which a successful exec closes.
[[noreturn]] void become_server(const server_start *start)
{
    // The editor's group is signalled as a whole by a shell's job control or a terminal; the
    // session signals tapline alone, once.
    int failed = setpgid(0, 0);
    if (failed == 0) {
        reset_signals();
        failed = put_on(start->input, STDIN_FILENO);
    }
    if (failed == 0)
        failed = put_on(start->records, STDOUT_FILENO);
    // tapline's messages go to the session, never to the editor's screen.
    if (failed == 0)
        failed = put_on(start->errors, STDERR_FILENO);
    if (failed == 0 && start->directory != nullptr)
        failed = chdir(start->directory);
    if (failed == 0) {
        // Descriptors the editor left inheritable are none of tapline's business.
        keep_private_descriptors();
        execve(start->args[0], start->args, start->environment);
    }
    int reason = errno;
    while (write(start->report, &reason, sizeof reason) == -1 && errno == EINTR) {
    }
    _exit(START_FAILED_STATUS);
}

// A new process that goes on here as a copy of this one, as fork(2) makes it, with a
// process descriptor for it taken at its birth: signals and the wait then reach it and no
// other process, even once someone else has reaped it. Where clone3(2) is refused, as some
// sandboxes refuse it, the older clone(2) takes the same flag; without either, fork(2), and
// no descriptor. Returns the id (0 in the new process), or -1 with errno set.
pid_t start_process(int *pidfd)
{
    *pidfd = -1;
    clone_arguments arguments {};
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
    siginfo_t info {};
    if (pidfd != -1) {
        while (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) == -1 && errno == EINTR) {
        }
        return;
    }
    struct sigaction child_exits {};
    sigaction(SIGCHLD, nullptr, &child_exits);
    if (child_exits.sa_handler == SIG_IGN || (child_exits.sa_flags & SA_NOCLDWAIT) != 0)
        return;
    while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
    }
}

// Starts tapline on the far ends. Returns 0, or -1 with errno set and nothing left running.
int spawn_on(const server_start *start, server_link *link)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) == -1)
        return -1;
    // No handler of the editor's may run in the new process before it has reset them all.
    sigset_t all, kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    server_start in_child = *start;
    in_child.report = report[PIPE_WRITE];
    pid_t pid = start_process(&link->pidfd);
    if (pid == 0)
        become_server(&in_child);
    int error = errno;
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    close_kept(report[PIPE_WRITE]);
    if (pid == -1) {
        close_kept(report[PIPE_READ]);
        errno = error;
        return -1;
    }
    // The report's end closes with the exec, so a tapline that is missing or not executable
    // fails here.
    int reason = 0;
    ssize_t got;
    while ((got = read(report[PIPE_READ], &reason, sizeof reason)) == -1 && errno == EINTR) {
    }
    close_kept(report[PIPE_READ]);
    if (got == static_cast<ssize_t>(sizeof reason)) {
        reap_failed(pid, link->pidfd);
        close_kept(link->pidfd);
        link->pidfd = -1;
        errno = reason;
        return -1;
    }
    link->pid = pid;
    return 0;
}

} // namespace

int spawn_server(const server_request *request, char *const argv[], server_link *link)
{
    const char *server = request->server != nullptr ? request->server : INSTALLED_SERVER;
    char **args = server_argv(server, request->directory, argv);
    if (args == nullptr)
        return -1;
    enum { INPUT, RECORDS, ERRORS, PIPES };
    int ends[PIPES][2];
    int made = 0;
    while (made < PIPES && make_pipe(ends[made]) == 0)
        ++made;
    int result = -1;
    if (made == PIPES && set_nonblocking(ends[INPUT][PIPE_WRITE]) == 0 &&
        set_nonblocking(ends[RECORDS][PIPE_READ]) == 0 &&
        set_nonblocking(ends[ERRORS][PIPE_READ]) == 0) {
        server_start start{args,
                           request->directory,
                           request->environment != nullptr ? request->environment : environ,
                           ends[INPUT][PIPE_READ],
                           ends[RECORDS][PIPE_WRITE],
                           ends[ERRORS][PIPE_WRITE],
                           -1};
        result = spawn_on(&start, link);
    }
    std::free(args);
    // The far ends are tapline's alone; the near ends stay only when it started.
    int near[PIPES] = {PIPE_WRITE, PIPE_READ, PIPE_READ};
    for (int which = 0; which < made; ++which) {
        close_kept(ends[which][1 - near[which]]);
        if (result == -1)
            close_kept(ends[which][near[which]]);
    }
    if (result == -1)
        return -1;
    link->input_fd = ends[INPUT][PIPE_WRITE];
    link->records_fd = ends[RECORDS][PIPE_READ];
    link->errors_fd = ends[ERRORS][PIPE_READ];
    return 0;
}
