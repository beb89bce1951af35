/*
 * Loops over write(2) until the kernel has taken the whole buffer; a failure, EAGAIN included,
 * ends it with earlier bytes already written.
 */
#include "fd_write.h"

#include <cerrno>
#include <unistd.h>

int write_all(int fd, const void *bytes, size_t size)
{
    const char *at = static_cast<const char *>(bytes);
    while (size > 0) {
        ssize_t wrote = write(fd, at, size);
        if (wrote == -1) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        at += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return 0;
}
