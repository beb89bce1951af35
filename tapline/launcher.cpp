#include "tapline/launcher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

std::atomic<int> child_running{0};

namespace {

constexpr int FIRST_PRIVATE_FD = 3;
constexpr const char *DEFAULT_PATH = "/bin:/usr/bin";   // the search path when PATH is unset
constexpr int START_FAILED_STATUS = 127;                // the new process's end when exec fails

// Whatever the editor left open beyond 0, 1 and 2 is not the child's business, nor are the
// server's own descriptors: each is marked close-on-exec here, in the new process only.
void keep_private_descriptors()
{
#ifdef SYS_close_range
    constexpr unsigned MARK_CLOSE_ON_EXEC = 1U << 2;    // CLOSE_RANGE_CLOEXEC
    if (syscall(SYS_close_range, FIRST_PRIVATE_FD, ~0U, MARK_CLOSE_ON_EXEC) == 0)
        return;
#endif
    DIR *listing = opendir("/proc/self/fd");
    if (listing == nullptr)
        return;
    while (dirent *entry = readdir(listing)) {
        int fd = std::atoi(entry->d_name);
        int flags = fd >= FIRST_PRIVATE_FD ? fcntl(fd, F_GETFD) : -1;
        if (flags != -1 && !(flags & FD_CLOEXEC))
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(listing);
}

// `fd` on `target`, inherited across exec even when it is that number already.
void put_on(int fd, int target)
{
    if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target);
}

// Each signal tapline catches, and each it ignores only for itself, back at its default;
// SIGCHLD ignored again when tapline was started so. Then the mask it was started with.
// Ignoring a signal discards it when it is pending, so each of `reset` is ignored first.
void restore_signals(const start_signals *signals)
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        // The numbers between the last standard signal and SIGRTMIN are the C library's own.
        if (signal_number > SIGSYS && signal_number < SIGRTMIN)
            continue;
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == -1)
            continue;
        bool caught = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        bool reset = sigismember(&signals->reset, signal_number) == 1;
        struct sigaction fallback {};
        if (reset) {
            fallback.sa_handler = SIG_IGN;
            sigaction(signal_number, &fallback, nullptr);
        }
        if (caught || reset) {
            fallback.sa_handler = SIG_DFL;
            sigaction(signal_number, &fallback, nullptr);
        }
    }
    if (signals->child_exits_ignored) {
        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        sigaction(SIGCHLD, &ignored, nullptr);
    }
    sigprocmask(SIG_SETMASK, &signals->mask, nullptr);
}

// Runs `file` as execvp(3) finds it on `path`, but never hands a file that is not a program
// to the shell: the start fails with ENOEXEC instead. Returns only on failure, errno set.
void exec_on_path(const char *file, char *argv[], const char *path)
{
    if (file[0] == '\0') {
        errno = ENOENT;
        return;
    }
    if (std::strchr(file, '/') != nullptr) {
        execve(file, argv, environ);
        return;
    }
    std::size_t file_size = std::strlen(file) + 1;
    if (file_size > NAME_MAX + 1) {
        errno = ENAMETOOLONG;
        return;
    }
    char candidate[PATH_MAX + NAME_MAX + 2];
    bool refused = false;
    for (const char *start = path;; ++start) {
        const char *end = std::strchr(start, ':');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - start)
                                            : std::strlen(start);
        if (length < PATH_MAX) {
            // An empty element is the working directory.
            std::memcpy(candidate, start, length);
            std::size_t at = length;
            if (length > 0)
                candidate[at++] = '/';
            std::memcpy(candidate + at, file, file_size);
            execve(candidate, argv, environ);
            if (errno == EACCES)
                refused = true;
            else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
                     errno != ETIMEDOUT)
                return;
        }
        if (end == nullptr)
            break;
        start = end;
    }
    errno = refused ? EACCES : ENOENT;
}

// The new process, between fork and exec: it sets itself up, runs the program, and if that
// fails, tells the server why on `report_fd` (closed by a successful exec).
[[noreturn]] void become_child(int write_fd, int report_fd, char *argv[], const char *path,
                               const start_signals *signals, pid_t server)
{
    // A session of its own: no controlling terminal to read or draw on, and a process group
    // that only the server signals, so each signal the server passes on arrives once.
    setsid();
    // The job ends with the server however the server ends, SIGKILL included; a server that
    // died before the request was made is seen as a new parent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != server)
        _exit(START_FAILED_STATUS);
    put_on(write_fd, STDOUT_FILENO);
    put_on(write_fd, STDERR_FILENO);
    keep_private_descriptors();
    restore_signals(signals);
    exec_on_path(argv[0], argv, path);
    int reason = errno;
    while (write(report_fd, &reason, sizeof reason) == -1 && errno == EINTR) {
    }
    _exit(START_FAILED_STATUS);
}

} // namespace

// A fork rather than posix_spawn: only the new process may ignore SIGCHLD, as the editor had
// it, while the server never does, or the kernel could reap the child unseen before the
// server's wait.
pid_t start_child(int write_fd, int argc, char *argv[], const start_signals *signals)
{
    if (argc <= PROGRAM_ARG) {
        errno = EINVAL;
        return -1;
    }
    const char *path = std::getenv("PATH");
    if (path == nullptr)
        path = DEFAULT_PATH;
    int report[2];
    if (pipe2(report, O_CLOEXEC) == -1)
        return -1;
    pid_t server = getpid();
    pid_t pid = fork();
    if (pid == 0)
        become_child(write_fd, report[1], argv + PROGRAM_ARG, path, signals, server);
    int saved_errno = errno;
    close(report[1]);
    if (pid == -1) {
        close(report[0]);
        errno = saved_errno;
        return -1;
    }
    // The exec has run when the report's end closes, so a program that is missing, not
    // executable, a directory or refused for its arguments' size fails here.
    int reason = 0;
    ssize_t got;
    while ((got = read(report[0], &reason, sizeof reason)) == -1 && errno == EINTR) {
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof reason)) {
        while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
        errno = reason;
        return -1;
    }
    child_running.store(1, std::memory_order_release);
    return pid;
}
