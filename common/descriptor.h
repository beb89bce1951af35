// Closing descriptors, one way everywhere: a close on a path that is already failing must
// not change the errno that path reports.
#pragma once

#include <cerrno>
#include <unistd.h>

#include "common/best_effort.h"

// Closes `fd` unless it is -1, keeping errno.
inline void close_kept(int fd)
{
    int error = errno;
    if (fd != -1)
        best_effort(close(fd));
    errno = error;
}

// Closes `*fd` unless it is -1, and marks it closed.
inline void close_open(int *fd)
{
    close_kept(*fd);
    *fd = -1;
}

// A descriptor closed when its owner goes, unless it was handed on with release().
struct fd_owner {
    int fd = -1;

    fd_owner() = default;
    explicit fd_owner(int owned) : fd(owned) {}
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
    ~fd_owner() { close_kept(fd); }

    int release()
    {
        int handed = fd;
        fd = -1;
        return handed;
    }
};

// Puts `fd` on `target`, inherited across exec even when it is that number already. Returns
// 0, or -1 with errno set.
[[nodiscard]] int put_on(int fd, int target);

// Marks every descriptor from `first` up close-on-exec, so that a program about to be run
// gets none of them. Only system calls, so a new process of a threaded one may call it.
// Returns 0, or -1 with errno set.
[[nodiscard]] int keep_private_descriptors(int first);
