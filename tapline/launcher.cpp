#include "launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

std::atomic<int> child_running{0};

namespace {

constexpr int FIRST_PRIVATE_FD = 3;
constexpr int LAST_PRIVATE_FD = 20;
constexpr int PROGRAM_ARG = 2;

// Descriptors the server inherited are not the child's business; closed numbers are skipped.
void keep_private_descriptors()
{
    for (int fd = FIRST_PRIVATE_FD; fd <= LAST_PRIVATE_FD; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && !(flags & FD_CLOEXEC))
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace

pid_t start_child(int write_fd, int argc, char *argv[])
{
    if (argc <= PROGRAM_ARG)
        return -1;
    keep_private_descriptors();

    // The pipe's write end reaches 1 and 2 in the child only; it is close-on-exec itself,
    // so the child keeps no third copy.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    pid_t pid = -1;
    if (posix_spawn_file_actions_adddup2(&actions, write_fd, STDOUT_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, write_fd, STDERR_FILENO) == 0) {
        // The exec runs before posix_spawnp returns, so a program that is missing, not
        // executable, a directory or refused for its arguments' size fails here.
        if (posix_spawnp(&pid, argv[PROGRAM_ARG], &actions, nullptr, argv + PROGRAM_ARG,
                         environ) != 0)
            pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);

    if (pid > 0)
        child_running.store(1, std::memory_order_release);
    return pid;
}
