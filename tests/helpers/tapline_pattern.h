// The bytes the test child writes for `pattern N`: printable, no carriage return, and with a
// period that no read or record size divides, so a lost, doubled or reordered block shows.
#pragma once

#include <cstddef>
#include <string>

constexpr int PATTERN_PERIOD = 89;

inline std::string tapline_pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('!' + i % PATTERN_PERIOD);
    return bytes;
}
