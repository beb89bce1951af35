// The relay's pace as an editor may ask for it for one session: tapline reads it from its
// environment, and tapdump --poll puts it there. Header only, like the wire format.
#pragma once

#include <cerrno>

constexpr const char *POLL_VARIABLE = "TAPLINE_POLL_MS";
constexpr int POLL_INTERVAL_MS = 75; // the designed pace, and the longest any relay waits
constexpr int POLL_ON_WAKE = 0;      // no fixed sleep: the relay reads output as it comes
constexpr const char *POLL_INTERVAL_ALLOWED =
    "a whole number of milliseconds from 0 to 75 is allowed";

// Reads a whole number of milliseconds from 0 to POLL_INTERVAL_MS: decimal digits and nothing
// else, no sign and no space. Returns 0 with the number in *ms, or -1 with errno EINVAL.
inline int parse_poll_interval(const char *text, int *ms)
{
    int value = 0;
    const char *digit = text;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
        value = value * 10 + (*digit - '0');
        if (value > POLL_INTERVAL_MS)
            break;
    }
    if (digit == text || *digit != '\0' || value > POLL_INTERVAL_MS) {
        errno = EINVAL;
        return -1;
    }
    *ms = value;
    return 0;
}
