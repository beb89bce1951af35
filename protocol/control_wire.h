// The control input's wire format: what the library writes on tapline's standard input when a
// wrapper stands between them, and tapline reads and carries out next to the program. A record
// is its kind and its size, 16 bits each, least significant byte first, then `size` bytes; the
// records follow each other with nothing between. Header only, like the record stream's format.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

constexpr int CONTROL_INPUT = 1;     // bytes for the program's standard input
constexpr int CONTROL_END_INPUT = 2; // the end of the program's input
constexpr int CONTROL_SIGNAL = 3;    // a signal for the job
constexpr int CONTROL_RESIZE = 4;    // the terminal's new window size
constexpr int CONTROL_STOP = 5;      // hang up or terminate, then kill after a grace

constexpr std::size_t CONTROL_HEADER_BYTES = 4; // kind and size
constexpr std::size_t CONTROL_INPUT_MAX = 512;  // the most input bytes one record carries
constexpr std::size_t CONTROL_VALUE_BYTES = 4;  // a signal, a window size or a grace
constexpr std::size_t CONTROL_RECORD_MAX = CONTROL_HEADER_BYTES + CONTROL_INPUT_MAX;

constexpr long long CONTROL_SIGNAL_MIN = 1;
constexpr long long CONTROL_SIGNAL_MAX = 64; // the kernel's last real-time signal
constexpr int CONTROL_SIDE_MIN = 1;
constexpr int CONTROL_SIDE_MAX = 65535;
constexpr long long CONTROL_GRACE_MAX = INT32_MAX; // milliseconds

// What a malformed record is reported as: the text of the job problem tapline sends.
constexpr const char *CONTROL_UNKNOWN_KIND = "tapline: control input: unknown record kind";
constexpr const char *CONTROL_BAD_SIZE = "tapline: control input: size wrong for the record kind";
constexpr const char *CONTROL_BAD_SIGNAL = "tapline: control input: signal number not in 1 to 64";
constexpr const char *CONTROL_BAD_WINDOW = "tapline: control input: window side not in 1 to 65535";
constexpr const char *CONTROL_BAD_GRACE =
    "tapline: control input: stop grace not in 0 to 2147483647 ms";
constexpr const char *CONTROL_NO_TERMINAL = "tapline: control input: resize with no terminal";
constexpr const char *CONTROL_INPUT_ENDED = "tapline: control input: input after the end of input";
constexpr const char *CONTROL_ENDS_INSIDE = "tapline: control input: ends inside a record";

// One record as its parts. `data` and `size` belong to CONTROL_INPUT, `value` to
// CONTROL_SIGNAL (the signal) and CONTROL_STOP (the grace), `columns` and `rows` to
// CONTROL_RESIZE; the rest are 0.
struct control_command {
    int kind;
    const unsigned char *data;
    std::size_t size;
    long long value;
    int columns;
    int rows;
};

inline void put_control_16(unsigned char *field, unsigned value)
{
    field[0] = static_cast<unsigned char>(value & 0xFF);
    field[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

inline void put_control_32(unsigned char *field, std::uint32_t value)
{
    put_control_16(field, value & 0xFFFF);
    put_control_16(field + 2, value >> 16);
}

inline unsigned get_control_16(const unsigned char *field)
{
    return static_cast<unsigned>(field[0] | field[1] << 8);
}

inline std::uint32_t get_control_32(const unsigned char *field)
{
    return get_control_16(field) | static_cast<std::uint32_t>(get_control_16(field + 2)) << 16;
}

// Why a record of `kind` cannot have `size` bytes after its header, or nullptr when it can.
inline const char *control_size_problem(unsigned kind, std::size_t size)
{
    switch (kind) {
    case CONTROL_INPUT: return size >= 1 && size <= CONTROL_INPUT_MAX ? nullptr : CONTROL_BAD_SIZE;
    case CONTROL_END_INPUT: return size == 0 ? nullptr : CONTROL_BAD_SIZE;
    case CONTROL_SIGNAL:
    case CONTROL_RESIZE:
    case CONTROL_STOP: return size == CONTROL_VALUE_BYTES ? nullptr : CONTROL_BAD_SIZE;
    default: return CONTROL_UNKNOWN_KIND;
    }
}

// Why `command`, its size already allowed for its kind, cannot be carried out anywhere, or
// nullptr when its values are in range. What depends on the far side (a terminal, input
// that has ended) is the reader's to check.
inline const char *control_value_problem(const control_command *command)
{
    switch (command->kind) {
    case CONTROL_SIGNAL:
        return command->value >= CONTROL_SIGNAL_MIN && command->value <= CONTROL_SIGNAL_MAX
                   ? nullptr
                   : CONTROL_BAD_SIGNAL;
    case CONTROL_RESIZE:
        return command->columns >= CONTROL_SIDE_MIN && command->columns <= CONTROL_SIDE_MAX &&
                       command->rows >= CONTROL_SIDE_MIN && command->rows <= CONTROL_SIDE_MAX
                   ? nullptr
                   : CONTROL_BAD_WINDOW;
    case CONTROL_STOP:
        return command->value >= 0 && command->value <= CONTROL_GRACE_MAX ? nullptr
                                                                          : CONTROL_BAD_GRACE;
    default: return nullptr;
    }
}

// Writes `command` as one record at `buffer`, which has `room` bytes. Returns the record's
// length, or -1 with errno EINVAL when the command is not one the reader would accept
// anywhere (an unknown kind, input of no byte or of more than CONTROL_INPUT_MAX, a value out
// of range) or ENOBUFS when the record does not fit in `room`; nothing is written then.
inline long encode_control(const control_command *command, unsigned char *buffer, std::size_t room)
{
    std::size_t size = 0;
    if (command->kind == CONTROL_INPUT)
        size = command->size;
    else if (command->kind != CONTROL_END_INPUT)
        size = CONTROL_VALUE_BYTES;
    if (command->kind < CONTROL_INPUT || command->kind > CONTROL_STOP ||
        control_size_problem(static_cast<unsigned>(command->kind), size) != nullptr ||
        (command->kind == CONTROL_INPUT && command->data == nullptr) ||
        control_value_problem(command) != nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (room < CONTROL_HEADER_BYTES + size) {
        errno = ENOBUFS;
        return -1;
    }
    put_control_16(buffer, static_cast<unsigned>(command->kind));
    put_control_16(buffer + 2, static_cast<unsigned>(size));
    unsigned char *payload = buffer + CONTROL_HEADER_BYTES;
    switch (command->kind) {
    case CONTROL_INPUT:
        for (std::size_t i = 0; i < size; ++i)
            payload[i] = command->data[i];
        break;
    case CONTROL_SIGNAL:
    case CONTROL_STOP: put_control_32(payload, static_cast<std::uint32_t>(command->value)); break;
    case CONTROL_RESIZE:
        put_control_16(payload, static_cast<unsigned>(command->columns));
        put_control_16(payload + 2, static_cast<unsigned>(command->rows));
        break;
    default: break;
    }
    return static_cast<long>(CONTROL_HEADER_BYTES + size);
}
