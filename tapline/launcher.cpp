#include "tapline/launcher.h"

#include <cerrno>
#include <spawn.h>
#include <unistd.h>

#ifndef MERN_HAVE_ADDCLOSEFROM
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#endif

extern char **environ;

std::atomic<int> child_running{0};

namespace {

constexpr int FIRST_PRIVATE_FD = 3;

// Whatever the editor left open beyond 0, 1 and 2 is not the child's business, nor are the
// server's own descriptors.
int keep_private_descriptors(posix_spawn_file_actions_t *actions)
{
#ifdef MERN_HAVE_ADDCLOSEFROM
    return posix_spawn_file_actions_addclosefrom_np(actions, FIRST_PRIVATE_FD);
#else
    // Without the file action, every open descriptor from 3 up is marked close-on-exec here;
    // the mark belongs to this process alone, not to the open file it shares.
    (void)actions;
    DIR *listing = opendir("/proc/self/fd");
    if (listing == nullptr)
        return errno;
    while (dirent *entry = readdir(listing)) {
        int fd = std::atoi(entry->d_name);
        int flags = fd >= FIRST_PRIVATE_FD ? fcntl(fd, F_GETFD) : -1;
        if (flags != -1 && !(flags & FD_CLOEXEC))
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(listing);
    return 0;
#endif
}

int describe_start(posix_spawn_file_actions_t *actions, posix_spawnattr_t *attributes,
                   int write_fd, const start_signals *signals)
{
    // The pipe's write end reaches 1 and 2 in the child only.
    int error = posix_spawn_file_actions_adddup2(actions, write_fd, STDOUT_FILENO);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(actions, write_fd, STDERR_FILENO);
    if (error == 0)
        error = keep_private_descriptors(actions);
    if (error == 0)
        error = posix_spawnattr_setsigmask(attributes, &signals->mask);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(attributes, &signals->reset);
    if (error == 0)
        error = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK |
                                                         POSIX_SPAWN_SETSIGDEF);
    return error;
}

} // namespace

pid_t start_child(int write_fd, int argc, char *argv[], const start_signals *signals)
{
    if (argc <= PROGRAM_ARG) {
        errno = EINVAL;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    error = posix_spawnattr_init(&attributes);
    pid_t pid = -1;
    if (error == 0) {
        error = describe_start(&actions, &attributes, write_fd, signals);
        // The exec runs before posix_spawnp returns, so a program that is missing, not
        // executable, a directory or refused for its arguments' size fails here.
        if (error == 0)
            error = posix_spawnp(&pid, argv[PROGRAM_ARG], &actions, &attributes,
                                 argv + PROGRAM_ARG, environ);
        posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    child_running.store(1, std::memory_order_release);
    return pid;
}
