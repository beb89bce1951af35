// tapline's standard error, read by the session when an error record comes: the reason for
// the failed start is there, written before the record. The pipe holds all tapline writes, so
// it is read nowhere else, and a session that never gets an error record keeps no room for it.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/descriptor.h"
#include "protocol/reason_line.h"
#include "tapclient/session.h"

namespace {

constexpr std::size_t DISCARD_BLOCK = 512;

// Takes in what tapline has written on its standard error so far, never waiting.
void take_errors(tap_session *session)
{
    while (session->errors_fd != -1) {
        char discarded[DISCARD_BLOCK];
        bool room = session->errors_used < ERRORS_KEPT;
        ssize_t got = room ? read(session->errors_fd, session->errors + session->errors_used,
                                  ERRORS_KEPT - session->errors_used)
                           : read(session->errors_fd, discarded, sizeof discarded);
        if (got > 0) {
            if (room)
                session->errors_used += static_cast<std::size_t>(got);
        } else if (got == -1 && errno == EINTR) {
            continue;
        } else {
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                close_open(&session->errors_fd);
            return;
        }
    }
}

} // namespace

void find_reason(tap_session *session, const unsigned char *message, std::size_t size)
{
    // Across a wrapper the reason line may come after the record: it is looked for again at
    // the stream's end.
    if (session->wrapped && message != session->error_message &&
        size <= sizeof session->error_message) {
        std::memcpy(session->error_message, message, size);
        session->error_message_size = size;
    }
    // Without memory for it the reason is not known, and the record is handed out all the same.
    if (session->errors == nullptr &&
        (session->errors = static_cast<char *>(std::malloc(ERRORS_KEPT + 1))) == nullptr)
        return;
    take_errors(session);
    char *kept = session->errors;
    kept[session->errors_used] = '\0';
    char *at = static_cast<char *>(memmem(kept, session->errors_used, message, size));
    if (at == nullptr)
        return;
    char *line = at + size;
    std::size_t left = session->errors_used - static_cast<std::size_t>(line - kept);
    if (left < sizeof REASON_PREFIX - 1 ||
        std::memcmp(line, REASON_PREFIX, sizeof REASON_PREFIX - 1) != 0)
        return;
    line += sizeof REASON_PREFIX - 1;
    char *end = std::strchr(line, '\n');
    if (end != nullptr)
        *end = '\0';
    session->reason = line;
}

namespace {

// The last line that holds anything, up to its newline.
char *last_line(char *text, std::size_t size)
{
    while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r'))
        text[--size] = '\0';
    if (size == 0)
        return nullptr;
    char *start = static_cast<char *>(memrchr(text, '\n', size));
    return start == nullptr ? text : start + 1;
}

} // namespace

void find_wrapper_reason(tap_session *session)
{
    if (session->reason != nullptr)
        return;
    int phase = std::atomic_ref<int>(session->signal_phase).load();
    if (phase == SIGNALS_DROPPED && session->error_message_size > 0) {
        find_reason(session, session->error_message, session->error_message_size);
        return;
    }
    // Neither a start nor an error record: the wrapper failed before tapline ran.
    if (phase != SIGNALS_HELD ||
        (session->errors == nullptr &&
         (session->errors = static_cast<char *>(std::malloc(ERRORS_KEPT + 1))) == nullptr))
        return;
    take_errors(session);
    session->errors[session->errors_used] = '\0';
    session->reason = last_line(session->errors, session->errors_used);
}
