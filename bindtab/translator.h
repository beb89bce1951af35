// The key-map translator: copies the description through, replacing each entry line with the
// slot line of the key it binds.
#pragma once

#include <cstdint>

#include "bindtab/program.h"
#include "common/streams.h"

struct translation {
    std::uint64_t unresolved; // entry lines whose command was not found
    int read_errno;           // errno of the failed read of the input, or 0
    int write_errno;          // errno of the failed write of the output, or 0
};

// Reads `in` to its end, writes the tables to `out` and the warnings and I/O errors to the
// descriptor `err_fd`. A failed read ends the input after the last whole piece before it; a
// failed write ends the run. Both are reported on `err_fd` and recorded in `result`. Uses
// static buffers: one run at a time.
void translate(byte_source in, byte_sink out, int err_fd, translation *result);

// STATUS_FATAL after a failed read or write, otherwise the unresolved count up to
// STATUS_MAX_COUNT.
int translation_status(const translation *result);

// Writes "bindtab: WHAT: REASON" to `err_fd`, REASON the system's text for `errnum`.
void report_io_error(int err_fd, const char *what, int errnum);
