// The standard descriptors as the translator's streams.
#include <cerrno>

#include <unistd.h>

#include "bindtab/streams.h"

namespace {

// Pairs read and write loops that retry after EINTR with a pointer to the caller's descriptor,
// which must outlive the stream because each call reads it anew.
long read_fd(void *context, char *buffer, std::size_t capacity)
{
    int fd = *static_cast<int *>(context);
    for (;;) {
        ssize_t got = read(fd, buffer, capacity);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

int write_fd(void *context, const char *data, std::size_t size)
{
    int fd = *static_cast<int *>(context);
    while (size > 0) {
        ssize_t put = write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // A pipe may take only part of the data, so the loop goes on with the rest.
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return 0;
}

}  // namespace

byte_source fd_source(int *fd)
{
    return {read_fd, fd};
}

byte_sink fd_sink(int *fd)
{
    return {write_fd, fd};
}
