/*
 * Turns single system calls into whole operations that end in success or a real error. write_all
 * passes its bytes as one part to writev_all, which loops until every part is out. That loop and
 * read_some try the call first and turn to wait_ready only on EAGAIN, so a blocking descriptor
 * costs no poll.
 */
#include "common/fd_io.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

int wait_ready(int fd, short events)
{
    pollfd watched{fd, events, 0};
    for (;;) {
        // An error or hang-up also counts as ready: the caller's next read or write then reports
        // it.
        if (poll(&watched, 1, -1) >= 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int writev_all(int fd, iovec *parts, int count)
{
    while (count > 0) {
        ssize_t wrote = writev(fd, parts, count);
        if (wrote < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (wait_ready(fd, POLLOUT) == -1)
                    return -1;
            } else if (errno != EINTR) {
                return -1;
            }
            continue;
        }
        // Drops the parts that went out whole and trims the one cut short.
        std::size_t left = static_cast<std::size_t>(wrote);
        // With parts of 3 and 5 bytes and 4 written, the first is dropped and the second keeps its
        // last 4. `>=` also drops empty parts, which would otherwise loop forever.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char *>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return 0;
}

int write_all(int fd, const void *bytes, std::size_t size)
{
    iovec whole;
    set_part(&whole, bytes, size);
    return writev_all(fd, &whole, 1);
}

ssize_t read_some(int fd, void *buffer, std::size_t capacity)
{
    for (;;) {
        ssize_t got = read(fd, buffer, capacity);
        if (got >= 0)
            return got;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait_ready(fd, POLLIN) == -1)
                return -1;
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

void sleep_ms(int ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep stores the unslept time back in `left`, so a retry sleeps only the remainder.
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

void hold_standard_descriptors()
{
    // An open takes the lowest free number, so each one fills the gap it was made for.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR);
    }
}
