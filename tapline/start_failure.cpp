#include "tapline/start_failure.h"

#include <cstring>

#include "protocol/reason_line.h"
#include "tapline/channel.h"

namespace {

constexpr char SEPARATOR[] = ": ";

// Appends at most `room` bytes of `text` at `*at`; returns the bytes taken.
std::size_t append(char **at, const char *text, std::size_t size, std::size_t room)
{
    std::size_t taken = size < room ? size : room;
    std::memcpy(*at, text, taken);
    *at += taken;
    return taken;
}

} // namespace

void write_start_failure(const char *message, const char *what, const char *reason)
{
    char line[REASON_LINE_MAX + 1];
    std::size_t message_size = std::strlen(message);
    std::size_t room = message_size < REASON_LINE_MAX ? REASON_LINE_MAX - message_size : 0;
    std::size_t reason_size = reason != nullptr ? std::strlen(reason) : 0;
    std::size_t fixed =
        sizeof REASON_PREFIX - 1 + (reason != nullptr ? sizeof SEPARATOR - 1 : 0) + reason_size + 1;
    std::size_t what_size = std::strlen(what);
    std::size_t what_room = room > fixed ? room - fixed : 0;
    char *at = line;
    // The newline is always kept: the reason line ends where the library looks for its end.
    std::size_t left = room > 0 ? room - 1 : 0;
    left -= append(&at, REASON_PREFIX, sizeof REASON_PREFIX - 1, left);
    left -= append(&at, what, what_size < what_room ? what_size : what_room, left);
    if (reason != nullptr) {
        left -= append(&at, SEPARATOR, sizeof SEPARATOR - 1, left);
        append(&at, reason, reason_size, left);
    }
    *at++ = '\n';
    *at = '\0';
    write_plain(message);
    write_plain(line);
}
