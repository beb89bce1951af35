/*
 * Adapts buffers in memory to the callbacks of byte_source and byte_sink. Each factory pairs a
 * function with the caller's struct as its context, so that struct must outlive the source or
 * sink, and its `taken` or `used` count carries the position from one call to the next.
 */
#include "tests/memory_streams.h"

#include <cerrno>
#include <cstring>

namespace {

long read_memory(void *context, char *buffer, std::size_t capacity)
{
    auto *input = static_cast<memory_input *>(context);
    std::size_t left = input->size - input->taken;
    if (left == 0) {
        if (input->fail_errno == 0)
            return 0;
        errno = input->fail_errno;
        return -1;
    }
    std::size_t count = left;
    if (count > input->chunk)
        count = input->chunk;
    if (count > capacity)
        count = capacity;
    std::memcpy(buffer, input->data + input->taken, count);
    input->taken += count;
    return static_cast<long>(count);
}

int write_memory(void *context, const char *data, std::size_t size)
{
    auto *output = static_cast<memory_output *>(context);
    std::size_t room = output->capacity - output->used;
    // With capacity 8 and 6 bytes used, a write of 5 stores 2, then fails.
    std::size_t count = size < room ? size : room;
    if (count > 0)
        std::memcpy(output->data + output->used, data, count);
    output->used += count;
    if (count < size) {
        errno = ENOSPC;
        return -1;
    }
    return 0;
}

} // namespace

byte_source memory_source(memory_input *input)
{
    return {read_memory, input};
}

byte_sink memory_sink(memory_output *output)
{
    return {write_memory, output};
}
