// The record stream's wire format, shared by tapline that writes it and the reader that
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

// An extended record, written only when the editor asks tapline for it: sender, count
// EXTENDED_RECORD_COUNT, then a 16-bit kind and a 16-bit size, then `size` bytes. The design
// writes no count below EXIT_RECORD_COUNT, so a reader that knows the design alone can never
// mistake one for its own.
constexpr int EXTENDED_RECORD_COUNT = -2;
constexpr int EXTENDED_HEADER_BYTES = RECORD_HEADER_BYTES + 4; // kind and size
constexpr int EXTENDED_RECORD_MAX_BYTES = EXTENDED_HEADER_BYTES + PORT_BLOCK_SIZE;
constexpr int EXTENDED_STDERR = 1;      // 1 to 512 bytes of the program's standard error
constexpr int EXTENDED_PROGRAM_ID = 2;  // the program's full process id, right after start
constexpr int EXTENDED_WAIT_STATUS = 3; // the program's wait status, right before exit
constexpr int EXTENDED_STOPPED = 4;     // the signal that stopped the program
constexpr int EXTENDED_CONTINUED = 5;   // nothing: the program was continued
constexpr int EXTENDED_JOB_PROBLEM = 6; // 1 to 512 bytes: why tapline ended the job itself
constexpr int EXTENDED_WIDE_BYTES = 4;  // payload of the id, wait-status and stopped records

// Stores a 32-bit two's complement value, least significant byte first.
inline void put_wide(unsigned char field[4], std::int32_t value)
{
    auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        field[i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
}

inline std::int32_t get_wide(const unsigned char field[4])
{
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(field[i]) << (8 * i);
    return static_cast<std::int32_t>(bits);
}
