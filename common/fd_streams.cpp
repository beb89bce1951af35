/*
 * Adapts read_some and write_all to the stream callbacks; the context is the caller's int, read
 * afresh at each call.
 */
#include "common/fd_io.h"
#include "common/streams.h"

namespace {

long read_fd(void *context, char *buffer, std::size_t capacity)
{
    return read_some(*static_cast<int *>(context), buffer, capacity);
}

int write_fd(void *context, const char *data, std::size_t size)
{
    return write_all(*static_cast<int *>(context), data, size);
}

} // namespace

byte_source fd_source(int *fd)
{
    return {read_fd, fd};
}

byte_sink fd_sink(int *fd)
{
    return {write_fd, fd};
}
