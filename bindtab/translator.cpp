// The translator's main loop. Input is read in large blocks and cut into pieces in place; a
// piece ends after a newline, after PIECE_MAX bytes, or at the end of the input, and every
// piece is classified on its own first bytes. Every byte counts, NUL included.
#include "bindtab/translator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bindtab/command_lookup.h"
#include "common/output_buffer.h"
#include "bindtab/slot_line.h"

namespace {

// Lines are taken the way a 100-byte line buffer takes them, 99 bytes at most a piece; where
// a long line is cut decides how its parts are classified, so the size is part of the format.
constexpr std::size_t LINE_BUFFER_SIZE = 100;
constexpr std::size_t PIECE_MAX = LINE_BUFFER_SIZE - 1;
constexpr std::size_t INPUT_BLOCK_SIZE = 65536;
constexpr std::int64_t NO_CONDITIONAL = -1;

constexpr char UNBOUND[] = "unbound";
constexpr char UNRESOLVED_BEFORE[] = "Warning: cannot find command \"";
constexpr char UNRESOLVED_AFTER[] = "\".\n";
constexpr char MISMATCH[] = "WARNING: ifdef/endif mismatch!\n";

struct translator {
    std::int64_t key_counter;    // key code of the next entry line
    std::int64_t saved_counter;  // key_counter at the last conditional start, or NO_CONDITIONAL
    translation *result;
    byte_sink err;
    output_buffer out;
    char input[INPUT_BLOCK_SIZE];
};

translator state;

template <std::size_t N>
bool starts_with(const char *piece, std::size_t size, const char (&text)[N])
{
    return size >= N - 1 && std::memcmp(piece, text, N - 1) == 0;
}

void warn(const char *text, std::size_t size)
{
    state.err.write(state.err.context, text, size);
}

void warn_unresolved(const char *name, std::size_t size)
{
    char text[sizeof UNRESOLVED_BEFORE + PIECE_MAX + sizeof UNRESOLVED_AFTER];
    std::size_t length = 0;
    std::memcpy(text, UNRESOLVED_BEFORE, sizeof UNRESOLVED_BEFORE - 1);
    length += sizeof UNRESOLVED_BEFORE - 1;
    std::memcpy(text + length, name, size);
    length += size;
    std::memcpy(text + length, UNRESOLVED_AFTER, sizeof UNRESOLVED_AFTER - 1);
    length += sizeof UNRESOLVED_AFTER - 1;
    warn(text, length);
}

// The name runs from just after the opening quote to the next quote; with no closing quote,
// to the end of the piece less its newline.
std::size_t quoted_name(const char *piece, std::size_t size, const char **name)
{
    *name = piece + 2;
    std::size_t rest = size - 2;
    const void *quote = std::memchr(*name, '"', rest);
    if (quote != nullptr)
        return static_cast<std::size_t>(static_cast<const char *>(quote) - *name);
    if (rest > 0 && (*name)[rest - 1] == '\n')
        rest--;
    return rest;
}

void translate_entry(const char *piece, std::size_t size)
{
    const char *name;
    std::size_t length = quoted_name(piece, size, &name);
    int row = -1;
    if (length != sizeof UNBOUND - 1 || std::memcmp(name, UNBOUND, length) != 0) {
        row = lookup_command(name, length);
        if (row == -1) {
            warn_unresolved(name, length);
            state.result->unresolved++;
        }
    }
    char *line = output_room(&state.out, SLOT_LINE_ROOM);
    output_commit(&state.out,
                  format_slot_line(line, row, static_cast<std::uint64_t>(state.key_counter)));
    state.key_counter++;
}

void translate_piece(const char *piece, std::size_t size)
{
    if (piece[0] == '#') {
        if (starts_with(piece, size, "#if")) {
            state.saved_counter = state.key_counter;
            output_put(&state.out, piece, size);
            return;
        }
        if (starts_with(piece, size, "#else")) {
            if (state.saved_counter == NO_CONDITIONAL)
                warn(MISMATCH, sizeof MISMATCH - 1);
            else
                state.key_counter = state.saved_counter;
            output_put(&state.out, piece, size);
            return;
        }
        if (starts_with(piece, size, "#endif")) {
            state.saved_counter = NO_CONDITIONAL;
            output_put(&state.out, piece, size);
            return;
        }
    } else if (starts_with(piece, size, "\t\"")) {
        translate_entry(piece, size);
        return;
    }
    output_put(&state.out, piece, size);
    state.key_counter = 0;
}

// Moves the unfinished piece to the front and reads after it. False at the end of the input,
// and after a failed read, which is recorded and reported.
bool refill(byte_source in, std::size_t *start, std::size_t *end)
{
    std::size_t left = *end - *start;
    std::memmove(state.input, state.input + *start, left);
    *start = 0;
    *end = left;
    long got = in.read(in.context, state.input + left, INPUT_BLOCK_SIZE - left);
    if (got > 0) {
        *end += static_cast<std::size_t>(got);
        return true;
    }
    if (got < 0) {
        state.result->read_errno = errno;
        report_io_error(state.err, "read", errno);
    }
    return false;
}

}  // namespace

void translate(byte_source in, byte_sink out, byte_sink err, translation *result)
{
    *result = {0, 0, 0};
    state.key_counter = 0;
    state.saved_counter = NO_CONDITIONAL;
    state.result = result;
    state.err = err;
    output_start(&state.out, out);

    std::size_t start = 0;
    std::size_t end = 0;
    bool more = true;
    while (state.out.error == 0) {
        std::size_t left = end - start;
        const char *piece = state.input + start;
        const void *newline =
            left > 0 ? std::memchr(piece, '\n', left < PIECE_MAX ? left : PIECE_MAX) : nullptr;
        std::size_t size;
        if (newline != nullptr)
            size = static_cast<std::size_t>(static_cast<const char *>(newline) - piece) + 1;
        else if (left >= PIECE_MAX)
            size = PIECE_MAX;
        else if (more) {
            more = refill(in, &start, &end);
            if (result->read_errno != 0)
                break;  // the piece it was reading is incomplete: drop it
            continue;
        } else if (left > 0)
            size = left;
        else
            break;
        translate_piece(piece, size);
        start += size;
    }
    output_flush(&state.out);
    if (state.out.error != 0) {
        result->write_errno = state.out.error;
        report_io_error(err, "write", state.out.error);
    }
}

int exit_status(const translation *result)
{
    if (result->read_errno != 0 || result->write_errno != 0)
        return IO_ERROR_STATUS;
    if (result->unresolved >= MAX_STATUS)
        return MAX_STATUS;
    return static_cast<int>(result->unresolved);
}

void report_io_error(byte_sink err, const char *what, int errnum)
{
    char text[256];
    int length = std::snprintf(text, sizeof text, "bindtab: %s error: %s\n", what,
                               std::strerror(errnum));
    if (length > static_cast<int>(sizeof text) - 1)
        length = static_cast<int>(sizeof text) - 1;
    err.write(err.context, text, static_cast<std::size_t>(length));
}
