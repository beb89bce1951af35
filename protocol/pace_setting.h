// The relay's pace as an editor may ask for it for one session: tapline reads it from its
// environment, and tapdump --poll puts it there. Header only, like the wire format.
#pragma once

#include "common/decimal.h"

constexpr const char *PACE_VARIABLE = "TAPLINE_POLL_MS";
constexpr int POLL_INTERVAL_MS = 75; // the designed pace, and the longest any relay waits
constexpr int PACE_ON_WAKE = 0;      // no fixed sleep: the relay reads output as it comes
constexpr const char *PACE_ALLOWED = "a whole number of milliseconds from 0 to 75 is allowed";

// Reads a whole number of milliseconds from 0 to POLL_INTERVAL_MS: decimal digits and nothing
// else, no sign and no space. Returns 0 with the number in *ms, or -1 with errno EINVAL.
inline int parse_pace(const char *text, int *ms)
{
    unsigned long long value = 0;
    if (parse_decimal(text, POLL_INTERVAL_MS, &value) == -1)
        return -1;
    *ms = static_cast<int>(value);
    return 0;
}
