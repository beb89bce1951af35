// The bytes an editor queued for a session's input and the input has not yet taken: one
// buffer, grown as needed up to the bound and compacted as it is written.
#pragma once

#include <cstddef>

// The bound unless the launcher sets another.
constexpr std::size_t INPUT_LIMIT_DEFAULT = 1024 * 1024;
// Room beyond the bound for a terminal's end-of-file characters, queued behind the bytes.
constexpr std::size_t END_OF_INPUT_ROOM = 2;

struct input_queue {
    unsigned char *bytes; // nullptr until the first bytes are queued
    std::size_t start;    // the first byte not yet written
    std::size_t end;      // one past the last byte queued
    std::size_t capacity;
    std::size_t limit; // the most it may hold, END_OF_INPUT_ROOM aside
};

void queue_start(input_queue *queue, std::size_t limit);

inline std::size_t queue_size(const input_queue *queue)
{
    return queue->end - queue->start;
}

// Appends `count` pieces whole, or nothing: 0, or -1 with ENOBUFS when they would take the
// queue past `room` bytes (its limit, or the limit and END_OF_INPUT_ROOM), ENOMEM without
// memory.
struct queue_piece {
    const void *bytes;
    std::size_t size;
};
int queue_append(input_queue *queue, const queue_piece *pieces, std::size_t count,
                 std::size_t room);

// The first `size` bytes are written: they leave the queue.
void queue_consume(input_queue *queue, std::size_t size);

// Drops what is queued and frees the buffer.
void queue_clear(input_queue *queue);
