// One buffered writer in front of a sink. The first failed write is kept, and nothing more
// goes out after it, so the caller can report it once and stop.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/streams.h"

constexpr std::size_t OUTPUT_BUFFER_SIZE = 65536;

struct output_buffer {
    byte_sink sink;
    std::size_t used;
    int error; // errno of the first failed write, or 0
    char data[OUTPUT_BUFFER_SIZE];
};

void output_start(output_buffer *out, byte_sink sink);

// Hands the buffered bytes to the sink: 0, or -1 once a write has failed. The first failure
// stays in `error`, so a caller may look at it here or once at its end.
int output_flush(output_buffer *out);

// Room for `size` bytes (at most OUTPUT_BUFFER_SIZE), flushing first when the buffer lacks it;
// output_commit then takes in the bytes written there.
inline char *output_room(output_buffer *out, std::size_t size)
{
    if (OUTPUT_BUFFER_SIZE - out->used < size)
        output_flush(out);
    return out->data + out->used;
}

inline void output_commit(output_buffer *out, std::size_t size)
{
    out->used += size;
}

inline void output_put(output_buffer *out, const char *data, std::size_t size)
{
    std::memcpy(output_room(out, size), data, size);
    output_commit(out, size);
}
