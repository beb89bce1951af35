// The window of a terminal tapline opens itself, on the far side of a wrapper, as the editor
// asks for it in tapline's environment. Header only, like the pace.
#pragma once

#include <cerrno>

#include "common/decimal.h"
#include "common/terminal_setup.h"

constexpr const char *OPEN_TERMINAL_VARIABLE = "TAPLINE_OPEN_TERMINAL";
constexpr char TERMINAL_SIZE_SEPARATOR = 'x'; // COLUMNSxROWS, as in 80x24
constexpr const char *OPEN_TERMINAL_ALLOWED =
    "COLUMNSxROWS, each a whole number from 1 to 65535, is allowed";

// Reads one side at `*text`: decimal digits, 1 to TERMINAL_SIDE_MAX; moves `*text` past them.
inline int parse_terminal_side(const char **text, int *side)
{
    unsigned long long value = 0;
    if (take_decimal(text, nullptr, TERMINAL_SIDE_MAX, &value) == -1 || value < 1)
        return -1;
    *side = static_cast<int>(value);
    return 0;
}

// Reads COLUMNSxROWS: two whole numbers from 1 to TERMINAL_SIDE_MAX, decimal digits alone,
// joined by a lowercase x, and nothing else. Returns 0 with both sides set, or -1 with errno
// EINVAL and neither changed.
inline int parse_terminal_size(const char *text, int *columns, int *rows)
{
    int across = 0;
    int down = 0;
    if (parse_terminal_side(&text, &across) == -1 || *text++ != TERMINAL_SIZE_SEPARATOR ||
        parse_terminal_side(&text, &down) == -1 || *text != '\0') {
        errno = EINVAL;
        return -1;
    }
    *columns = across;
    *rows = down;
    return 0;
}
