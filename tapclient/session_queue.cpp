// Input that the session queues: the editor hands over whole pieces, bounded by the
// launcher's limit, and each flush (and each pump) writes what the input takes now.
#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/descriptor.h"
#include "tapclient/fail_with.h"
#include "tapclient/session.h"
#include "tapclient/tapclient.h"

namespace {

// "Content-Length: " and 20 digits, then "\r\n\r\n" and a NUL.
constexpr std::size_t HEADER_MAX = 48;

// The input takes no more once it is closed, or once the end is queued on pipes.
int check_open(const tap_session *session)
{
    if (session->input_fd == -1 || session->end_queued || session->input_ended)
        return fail_with(EBADF);
    if (session->input_broken)
        return fail_with(EPIPE);
    return 0;
}

int queue_pieces(tap_session *session, const queue_piece *pieces, std::size_t count)
{
    if (check_open(session) == -1 ||
        queue_append(&session->queue, pieces, count, session->queue.limit) == -1)
        return -1;
    for (std::size_t i = count; i > 0; --i) {
        const queue_piece &piece = pieces[i - 1];
        if (piece.size > 0) {
            session->line_open = static_cast<const char *>(piece.bytes)[piece.size - 1] != '\n';
            break;
        }
    }
    // Written at once as far as the input takes it, so that an editor that queues each
    // keystroke needs no flush while the input has room; a reader gone shows here.
    return flush_queue(session);
}

} // namespace

namespace {

// What the queue's end of input does once the queue is written: across a wrapper the far
// tapline is told, the control link staying open; here the pipe is closed.
int end_after_queue(tap_session *session)
{
    if (session->wrapped) {
        if (end_far_input(session) == -1)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    } else {
        close_open(&session->input_fd);
    }
    session->end_queued = false;
    return 0;
}

ssize_t write_queue(tap_session *session, const void *bytes, std::size_t size)
{
    if (session->wrapped)
        return send_input_records(session, bytes, size);
    return write_without_sigpipe(session->input_fd, bytes, size);
}

} // namespace

int flush_queue(tap_session *session)
{
    input_queue *queue = &session->queue;
    while (queue_size(queue) > 0) {
        ssize_t wrote = write_queue(session, queue->bytes + queue->start, queue_size(queue));
        if (wrote > 0) {
            queue_consume(queue, static_cast<std::size_t>(wrote));
            continue;
        }
        if (wrote == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        // Nothing will read what is left: it is dropped, so that the editor waits for no room.
        int error = wrote == 0 ? EAGAIN : errno;
        if (error == EPIPE) {
            session->input_broken = true;
            queue_clear(queue);
            if (session->end_queued && !session->wrapped) {
                session->end_queued = false;
                close_open(&session->input_fd);
            }
        }
        return fail_with(error);
    }
    return session->end_queued ? end_after_queue(session) : 0;
}

// On a terminal the end of file goes behind the queued bytes as the terminal's own
// character, twice after an open line; on pipes the input is closed once they are written.
// What the flush then finds is for the next flush to report: the end itself is taken.
int queue_end_of_input(tap_session *session)
{
    // Across a wrapper the far tapline sends a terminal's end-of-file character itself.
    if (session->terminal_fd == -1 || session->wrapped) {
        session->end_queued = true;
    } else {
        termios modes{};
        if (tcgetattr(session->terminal_fd, &modes) == -1)
            return -1;
        unsigned char ends[END_OF_INPUT_ROOM] = {modes.c_cc[VEOF], modes.c_cc[VEOF]};
        queue_piece piece{ends, session->line_open ? std::size_t{2} : std::size_t{1}};
        if (queue_append(&session->queue, &piece, 1, session->queue.limit + END_OF_INPUT_ROOM) ==
            -1)
            return -1;
        session->line_open = false;
    }
    best_effort(flush_queue(session));
    return 0;
}

int tap_session_queue(tap_session *session, const void *bytes, std::size_t size)
{
    if (session == nullptr || (bytes == nullptr && size > 0))
        return fail_with(EINVAL);
    queue_piece piece{bytes, size};
    return queue_pieces(session, &piece, 1);
}

int tap_session_send_message(tap_session *session, const void *body, std::size_t size)
{
    if (session == nullptr || (body == nullptr && size > 0))
        return fail_with(EINVAL);
    char header[HEADER_MAX];
    int length = std::snprintf(header, sizeof header, "Content-Length: %zu\r\n\r\n", size);
    queue_piece pieces[2] = {{header, static_cast<std::size_t>(length)}, {body, size}};
    return queue_pieces(session, pieces, 2);
}

std::size_t tap_session_queued(const tap_session *session)
{
    return session == nullptr ? 0 : queue_size(&session->queue);
}

int tap_session_flush(tap_session *session)
{
    if (session == nullptr)
        return fail_with(EINVAL);
    if (session->input_fd == -1 || (session->input_ended && queue_size(&session->queue) == 0))
        return fail_with(EBADF);
    return flush_queue(session);
}
