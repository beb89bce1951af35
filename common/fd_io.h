// Descriptor I/O done one way everywhere. A descriptor handed over by a parent may be
// non-blocking, and its flags belong to every process that shares it: these calls wait in
// poll(2) when it has no room or no bytes, and never change a flag.
#pragma once

#include <cstddef>
#include <sys/types.h>
#include <sys/uio.h>

// How much a program reads of its input at once: large, so that a big input costs few reads.
constexpr std::size_t INPUT_READ_SIZE = 65536;

// Writes all `size` bytes: a short write is continued, EINTR retried, EAGAIN waited out for
// POLLOUT. Returns 0, or -1 with errno set by the write that failed (some bytes may be out).
[[nodiscard]] int write_all(int fd, const void *bytes, std::size_t size);

// writev(2) of all `count` parts, on the same terms as write_all. The parts may be changed.
[[nodiscard]] int writev_all(int fd, iovec *parts, int count);

inline void set_part(iovec *part, const void *bytes, std::size_t size)
{
    part->iov_base = const_cast<void *>(bytes);
    part->iov_len = size;
}

// Reads up to `capacity` bytes: EINTR retried, EAGAIN waited out for POLLIN. Returns the
// count, 0 at end of input, or -1 with errno set.
[[nodiscard]] ssize_t read_some(int fd, void *buffer, std::size_t capacity);

// Returns once `fd` reports one of `events`, an error or a hang-up: 0, or -1 with errno set.
[[nodiscard]] int wait_ready(int fd, short events);

// Sleeps `ms` milliseconds, the whole time even when a signal interrupts the sleep.
void sleep_ms(int ms);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. A standard descriptor
// left closed would be the next number handed out, and a pipe made later would take it.
void hold_standard_descriptors();
