// The record stream's wire format, shared by the server that writes it and the reader that
// checks it: every field is 16 bits, two's complement, least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int PORT_BLOCK_SIZE = 512;   // largest payload, and pipe read
constexpr int RECORD_HEADER_BYTES = 4; // sender and count
constexpr int RECORD_MAX_BYTES = RECORD_HEADER_BYTES + PORT_BLOCK_SIZE;
constexpr int START_RECORD_COUNT = 2; // payload: the child's process id
constexpr int EXIT_RECORD_COUNT = -1; // payload: the child's status
constexpr int VALUE_BYTES = 2;        // payload of start and exit records
constexpr int EXIT_RECORD_BYTES = RECORD_HEADER_BYTES + VALUE_BYTES;

// Stores the low 16 bits of `value`: process ids and statuses are wider than a field.
inline void put_field(unsigned char field[2], long value)
{
    field[0] = static_cast<unsigned char>(value & 0xFF);
    field[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

inline std::int16_t get_field(const unsigned char field[2])
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(field[0] | field[1] << 8));
}
