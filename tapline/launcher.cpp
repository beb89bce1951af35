#include "tapline/launcher.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "common/descriptor.h"
#include "common/process_end.h"
#include "common/signal_list.h"
#include "common/start_report.h"

extern char **environ;

namespace {

constexpr int FIRST_PRIVATE_FD = 3;
constexpr const char *DEFAULT_PATH = "/bin:/usr/bin"; // the search path when PATH is unset
constexpr int START_FAILED_STATUS = 127;              // the new process's end when exec fails

// Each signal tapline catches, and each it ignores only for itself, back at its default;
// SIGCHLD ignored again when tapline was started so. Then the mask it was started with.
// Ignoring a signal discards it when it is pending, so each of `reset` is ignored first.
// Returns 0, or -1 with errno set.
int restore_signals(const start_signals *signals)
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!program_may_set(signal_number))
            continue;
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == -1)
            return -1;
        bool caught = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        bool reset = sigismember(&signals->reset, signal_number) == 1;
        struct sigaction fallback {};
        fallback.sa_handler = SIG_IGN;
        if (reset && sigaction(signal_number, &fallback, nullptr) == -1)
            return -1;
        fallback.sa_handler = SIG_DFL;
        if ((caught || reset) && sigaction(signal_number, &fallback, nullptr) == -1)
            return -1;
    }
    if (signals->child_exits_ignored) {
        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        if (sigaction(SIGCHLD, &ignored, nullptr) == -1)
            return -1;
    }
    return sigprocmask(SIG_SETMASK, &signals->mask, nullptr);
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
        std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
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

// The new process, between fork and exec: it sets itself up, runs the program, and if any
// step fails, tells the server why on `report_fd` (closed by a successful exec).
[[noreturn]] void become_child(int write_fd, int report_fd, char *argv[], const char *path,
                               const start_signals *signals, pid_t server)
{
    // A session of its own: no controlling terminal to read or draw on, and a process group
    // that only the server signals, so each signal the server passes on arrives once. A new
    // process leads no group, so this cannot fail.
    setsid();
    // The job ends with the server however the server ends, SIGKILL included; a server that
    // died before the request was made is seen as a new parent, and nobody waits for a report.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1)
        report_start_failure(report_fd, START_FAILED_STATUS);
    if (getppid() != server)
        _exit(START_FAILED_STATUS);
    // Whatever the editor left open beyond 0, 1 and 2 is not the child's business, nor are the
    // server's own descriptors.
    if (put_on(write_fd, STDOUT_FILENO) == 0 && put_on(write_fd, STDERR_FILENO) == 0 &&
        keep_private_descriptors(FIRST_PRIVATE_FD) == 0 && restore_signals(signals) == 0)
        exec_on_path(argv[0], argv, path);
    report_start_failure(report_fd, START_FAILED_STATUS);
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
    fd_owner report_read(report[0]);
    fd_owner report_write(report[1]);
    pid_t server = getpid();
    pid_t pid = fork();
    if (pid == 0)
        become_child(write_fd, report[1], argv + PROGRAM_ARG, path, signals, server);
    if (pid == -1)
        return -1;
    close_open(&report_write.fd);
    // The exec has run when the report's end closes, so a program that is missing, not
    // executable, a directory or refused for its arguments' size fails here.
    int reason = 0;
    if (read_start_report(report_read.fd, &reason) == 1) {
        siginfo_t ended{};
        wait_for_end(P_PID, static_cast<id_t>(pid), &ended, WEXITED);
        errno = reason;
        return -1;
    }
    return pid;
}
