// tapline's standard error, read by the session when an error record comes: the reason for
// the failed start is there, written before the record. The pipe holds all tapline writes, so
// it is read nowhere else, and a session that never gets an error record keeps no room for it.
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
