// Hand-made record streams for the reader's and tapdump's suites, written byte by byte here
// rather than by any code under test, so that a fault there cannot hide itself.
#pragma once

#include <cstdint>
#include <string>

inline std::string le16(int value)
{
    uint16_t bits = static_cast<uint16_t>(value);
    return std::string{static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

// A header with any count, sound or not, followed by `data` as it stands.
inline std::string raw_record(int sender, int count, const std::string &data)
{
    return le16(sender) + le16(count) + data;
}

inline std::string start_rec(int sender, int pid)
{
    return raw_record(sender, 2, le16(pid));
}
inline std::string exit_rec(int sender, int status)
{
    return raw_record(sender, -1, le16(status));
}

inline std::string data_rec(int sender, const std::string &data)
{
    return raw_record(sender, static_cast<int>(data.size()), data);
}

inline std::string le32(long value)
{
    uint32_t bits = static_cast<uint32_t>(value);
    return le16(static_cast<int>(bits & 0xFFFF)) + le16(static_cast<int>(bits >> 16));
}

// An extended record: count -2, then its kind and a size that need not be `data`'s own.
inline std::string raw_extended(int sender, int kind, int size, const std::string &data)
{
    return raw_record(sender, -2, le16(kind) + le16(size) + data);
}

inline std::string extended_rec(int sender, int kind, const std::string &data)
{
    return raw_extended(sender, kind, static_cast<int>(data.size()), data);
}

// The kinds, as the wire gives them.
constexpr int KIND_STDERR = 1;
constexpr int KIND_PROGRAM_ID = 2;
constexpr int KIND_WAIT_STATUS = 3;
constexpr int KIND_STOPPED = 4;
constexpr int KIND_CONTINUED = 5;
constexpr int KIND_JOB_PROBLEM = 6;
