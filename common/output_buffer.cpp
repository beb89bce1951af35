/*
 * Resets the buffer and empties it into its sink, holding on to the first error.
 */
#include "common/output_buffer.h"

#include <cerrno>

void output_start(output_buffer *out, byte_sink sink)
{
    out->sink = sink;
    out->used = 0;
    out->error = 0;
}

int output_flush(output_buffer *out)
{
    std::size_t size = out->used;
    // Emptied even after a failure, so output_room still has room to give.
    out->used = 0;
    if (out->error != 0)
        return -1;
    if (size > 0 && out->sink.write(out->sink.context, out->data, size) == -1) {
        out->error = errno != 0 ? errno : EIO;
        return -1;
    }
    return 0;
}
