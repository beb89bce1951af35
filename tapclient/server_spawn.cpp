// Starting tapline: two pipes, their far ends on tapline's 0 and 1, /dev/null on its 2, and
// nothing else of the editor's; the near ends stay with the editor, non-blocking.
#include "tapclient/server_spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
// This header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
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

// tapline's argument vector: its own path, the placeholder, then the program's. nullptr and
// ENOMEM when there is no memory for it.
char **server_argv(const char *server, char *const argv[])
{
    std::size_t count = 0;
    while (argv[count] != nullptr)
        ++count;
    auto *args = static_cast<char **>(std::malloc((count + 3) * sizeof(char *)));
    if (args == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    args[0] = const_cast<char *>(server);
    args[1] = const_cast<char *>(PLACEHOLDER);
    std::memcpy(args + 2, argv, (count + 1) * sizeof(char *));
    return args;
}

// Every standard signal but the two that cannot be caught.
constexpr int LAST_STANDARD_SIGNAL = 31;

// tapline starts as a terminal starts a shell: no signal blocked and every standard signal at
// its default. What the editor ignores or blocks for itself would otherwise reach the
// program, which could not be interrupted, or would see a broken pipe as a write error.
// Only the new process is set so; the editor's own dispositions and mask stay as they are.
int set_start_signals(posix_spawnattr_t *attributes)
{
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int signal_number = 1; signal_number <= LAST_STANDARD_SIGNAL; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP)
            sigaddset(&defaults, signal_number);
    }
    sigemptyset(&none);
    int failed = posix_spawnattr_setsigdefault(attributes, &defaults);
    if (failed == 0)
        failed = posix_spawnattr_setsigmask(attributes, &none);
    if (failed == 0)
        failed = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    return failed;
}

// posix_spawn with tapline's three descriptors and its signals set. Returns 0, or an error
// number.
int spawn_on(const char *server, char *const args[], int input, int records, pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    int failed = posix_spawn_file_actions_init(&actions);
    if (failed != 0)
        return failed;
    posix_spawnattr_t attributes;
    failed = posix_spawnattr_init(&attributes);
    if (failed != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return failed;
    }
    failed = set_start_signals(&attributes);
    if (failed == 0)
        failed = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (failed == 0)
        failed = posix_spawn_file_actions_adddup2(&actions, records, STDOUT_FILENO);
    // The error record carries tapline's message; its plain copy would land on the editor's screen.
    if (failed == 0)
        failed = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Descriptors the editor left inheritable are none of tapline's business.
    if (failed == 0)
        failed = posix_spawn_file_actions_addclosefrom_np(&actions, FIRST_FREE_FD);
    if (failed == 0)
        failed = posix_spawn(pid, server, &actions, &attributes, args, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed;
}

} // namespace

int spawn_server(const char *server, char *const argv[], server_link *link)
{
    if (server == nullptr)
        server = INSTALLED_SERVER;
    char **args = server_argv(server, argv);
    if (args == nullptr)
        return -1;
    int input[2], records[2];
    if (make_pipe(input) == -1) {
        std::free(args);
        return -1;
    }
    if (make_pipe(records) == -1) {
        close_kept(input[PIPE_READ]);
        close_kept(input[PIPE_WRITE]);
        std::free(args);
        return -1;
    }
    int failed = 0;
    if (set_nonblocking(input[PIPE_WRITE]) == -1 || set_nonblocking(records[PIPE_READ]) == -1)
        failed = errno;
    if (failed == 0)
        failed = spawn_on(server, args, input[PIPE_READ], records[PIPE_WRITE], &link->pid);
    std::free(args);
    close_kept(input[PIPE_READ]);
    close_kept(records[PIPE_WRITE]);
    if (failed != 0) {
        close_kept(input[PIPE_WRITE]);
        close_kept(records[PIPE_READ]);
        errno = failed;
        return -1;
    }
    // Signals and the wait then go to tapline alone, even once someone else has reaped it.
    link->pidfd = pidfd_open(link->pid, 0);
    if (link->pidfd == -1 && errno != ENOSYS) {
        int error = errno;
        kill(link->pid, SIGKILL);
        while (waitpid(link->pid, nullptr, 0) == -1 && errno == EINTR) {
        }
        close_kept(input[PIPE_WRITE]);
        close_kept(records[PIPE_READ]);
        errno = error;
        return -1;
    }
    link->input_fd = input[PIPE_WRITE];
    link->records_fd = records[PIPE_READ];
    return 0;
}
