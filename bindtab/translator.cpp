// The translator's main loop: take the next piece of the input, classify it on its first
// bytes, and write it through or replace it with a slot line. Every byte counts, NUL included.
#include "bindtab/translator.h"

#include <cerrno>
#include <cstring>
#include <sys/uio.h>

#include "bindtab/command_lookup.h"
#include "bindtab/slot_line.h"
#include "common/best_effort.h"
#include "common/diag.h"
#include "common/fd_io.h"
#include "common/output_buffer.h"

namespace {

// Lines are taken the way a 100-byte line buffer takes them, 99 bytes at most a piece; where
// a long line is cut decides how its parts are classified, so the size is part of the format.
constexpr std::size_t PIECE_MAX_BYTES = 99;
constexpr std::int64_t NO_CONDITIONAL = -1;

constexpr char UNBOUND[] = "unbound";

// The input, read in large blocks and cut into pieces in place: bytes from `start` to `end`
// are read and not yet handed out.
struct piece_reader {
    byte_source source;
    std::size_t start;
    std::size_t end;
    bool source_ended;
    char block[INPUT_READ_SIZE];
};

struct translator {
    std::int64_t key_counter;   // key code of the next entry line
    std::int64_t saved_counter; // key_counter at the last conditional start, or NO_CONDITIONAL
    translation *result;
    int err_fd;
    output_buffer tables;
    piece_reader input;
};

translator current_run;

template <std::size_t N>
bool starts_with(const char *piece, std::size_t size, const char (&text)[N])
{
    return size >= N - 1 && std::memcmp(piece, text, N - 1) == 0;
}

void warn_unresolved(const translator *run, const char *name, std::size_t size)
{
    iovec parts[3];
    set_part(&parts[0], UNRESOLVED_BEFORE, sizeof UNRESOLVED_BEFORE - 1);
    set_part(&parts[1], name, size);
    set_part(&parts[2], UNRESOLVED_AFTER, sizeof UNRESOLVED_AFTER - 1);
    best_effort(writev_all(run->err_fd, parts, 3));
}

// Moves the unfinished piece to the front of the block and reads after it. Returns 0, or -1
// with errno set by the failed read.
int refill(piece_reader *input)
{
    std::size_t left = input->end - input->start;
    std::memmove(input->block, input->block + input->start, left);
    input->start = 0;
    input->end = left;
    long got =
        input->source.read(input->source.context, input->block + left, INPUT_READ_SIZE - left);
    if (got < 0)
        return -1;
    if (got == 0)
        input->source_ended = true;
    input->end += static_cast<std::size_t>(got);
    return 0;
}

// Hands out the next piece: one that ends after a newline, after PIECE_MAX_BYTES, or at the
// end of the input. It stays in place until the next call. Returns 1 with the piece in
// `*piece` and `*size`, 0 at the end of the input, or -1 with errno set after a failed read,
// which drops the piece it cut short.
int next_piece(piece_reader *input, const char **piece, std::size_t *size)
{
    for (;;) {
        const char *at = input->block + input->start;
        std::size_t left = input->end - input->start;
        std::size_t window = left < PIECE_MAX_BYTES ? left : PIECE_MAX_BYTES;
        const void *newline = window > 0 ? std::memchr(at, '\n', window) : nullptr;
        if (newline != nullptr)
            *size = static_cast<std::size_t>(static_cast<const char *>(newline) - at) + 1;
        else if (left >= PIECE_MAX_BYTES)
            *size = PIECE_MAX_BYTES;
        else if (!input->source_ended) {
            if (refill(input) == -1)
                return -1;
            continue;
        } else if (left > 0)
            *size = left;
        else
            return 0;
        *piece = at;
        input->start += *size;
        return 1;
    }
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

void translate_entry(translator *run, const char *piece, std::size_t size)
{
    const char *name;
    std::size_t length = quoted_name(piece, size, &name);
    int row = -1;
    if (length != sizeof UNBOUND - 1 || std::memcmp(name, UNBOUND, length) != 0) {
        row = lookup_command(name, length);
        if (row == -1) {
            warn_unresolved(run, name, length);
            run->result->unresolved++;
        }
    }
    char *line = output_room(&run->tables, SLOT_LINE_ROOM);
    output_commit(&run->tables,
                  format_slot_line(line, row, static_cast<std::uint64_t>(run->key_counter)));
    run->key_counter++;
}

void translate_piece(translator *run, const char *piece, std::size_t size)
{
    if (piece[0] == '#') {
        if (starts_with(piece, size, "#if")) {
            run->saved_counter = run->key_counter;
            output_put(&run->tables, piece, size);
            return;
        }
        if (starts_with(piece, size, "#else")) {
            if (run->saved_counter == NO_CONDITIONAL)
                best_effort(write_all(run->err_fd, MISMATCH, sizeof MISMATCH - 1));
            else
                run->key_counter = run->saved_counter;
            output_put(&run->tables, piece, size);
            return;
        }
        if (starts_with(piece, size, "#endif")) {
            run->saved_counter = NO_CONDITIONAL;
            output_put(&run->tables, piece, size);
            return;
        }
    } else if (starts_with(piece, size, "\t\"")) {
        translate_entry(run, piece, size);
        return;
    }
    output_put(&run->tables, piece, size);
    run->key_counter = 0;
}

void start_run(translator *run, byte_source in, byte_sink out, int err_fd, translation *result)
{
    *result = {0, 0, 0};
    run->key_counter = 0;
    run->saved_counter = NO_CONDITIONAL;
    run->result = result;
    run->err_fd = err_fd;
    output_start(&run->tables, out);
    run->input.source = in;
    run->input.start = 0;
    run->input.end = 0;
    run->input.source_ended = false;
}

} // namespace

void translate(byte_source in, byte_sink out, int err_fd, translation *result)
{
    translator *run = &current_run;
    start_run(run, in, out, err_fd, result);

    const char *piece;
    std::size_t size;
    int taken = 0;
    while (run->tables.error == 0 && (taken = next_piece(&run->input, &piece, &size)) == 1)
        translate_piece(run, piece, size);

    if (taken == -1) {
        result->read_errno = errno;
        report_io_error(err_fd, READ_ERROR, errno);
    }
    output_flush(&run->tables);
    if (run->tables.error != 0) {
        result->write_errno = run->tables.error;
        report_io_error(err_fd, WRITE_ERROR, run->tables.error);
    }
}

int translation_status(const translation *result)
{
    if (result->read_errno != 0 || result->write_errno != 0)
        return STATUS_FATAL;
    if (result->unresolved >= STATUS_MAX_COUNT)
        return STATUS_MAX_COUNT;
    return static_cast<int>(result->unresolved);
}

void report_io_error(int err_fd, const char *what, int errnum)
{
    best_effort(write_diag(err_fd, PROGRAM_NAME, what, std::strerror(errnum)));
}
