#include "tapclient/input_queue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t FIRST_CAPACITY = 4096;

// Makes room for `more` bytes at the end: what is written is moved out first, and the buffer
// is doubled, never past the most the queue may hold. 0, or -1 with ENOMEM.
int make_room(input_queue *queue, std::size_t more, std::size_t room)
{
    std::size_t held = queue_size(queue);
    if (queue->start > 0 && queue->end + more > queue->capacity) {
        std::memmove(queue->bytes, queue->bytes + queue->start, held);
        queue->start = 0;
        queue->end = held;
    }
    if (held + more <= queue->capacity)
        return 0;
    std::size_t capacity = queue->capacity == 0 ? FIRST_CAPACITY : queue->capacity * 2;
    if (capacity < held + more)
        capacity = held + more;
    if (capacity > room)
        capacity = room;
    auto *grown = static_cast<unsigned char *>(std::realloc(queue->bytes, capacity));
    if (grown == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    queue->bytes = grown;
    queue->capacity = capacity;
    return 0;
}

} // namespace

void queue_start(input_queue *queue, std::size_t limit)
{
    *queue = {nullptr, 0, 0, 0, limit};
}

int queue_append(input_queue *queue, const queue_piece *pieces, std::size_t count, std::size_t room)
{
    std::size_t more = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (pieces[i].size > room - more) {
            errno = ENOBUFS;
            return -1;
        }
        more += pieces[i].size;
    }
    if (more > room - queue_size(queue)) {
        errno = ENOBUFS;
        return -1;
    }
    if (more == 0)
        return 0;
    if (make_room(queue, more, room) == -1)
        return -1;
    for (std::size_t i = 0; i < count; ++i) {
        if (pieces[i].size > 0)
            std::memcpy(queue->bytes + queue->end, pieces[i].bytes, pieces[i].size);
        queue->end += pieces[i].size;
    }
    return 0;
}

void queue_consume(input_queue *queue, std::size_t size)
{
    queue->start += size;
    if (queue->start == queue->end)
        queue->start = queue->end = 0;
}

void queue_clear(input_queue *queue)
{
    std::free(queue->bytes);
    queue_start(queue, queue->limit);
}
