// The record stream on standard output: framed records the editor reads. The start and error
// records are assembled in a record buffer, the exit record in six bytes of its own, and the
// output records are sent straight from the area the relay reads the program's output into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>

#include "protocol/record_wire.h"

struct port_record {
    unsigned char sender[VALUE_BYTES];
    unsigned char count[VALUE_BYTES];
    unsigned char data[PORT_BLOCK_SIZE];
};

// The most one read of the pipe takes when the relay keeps no fixed pace, and so the most one
// batch of output records carries.
constexpr int WHOLE_READ_BYTES = 65536;
constexpr int BATCH_RECORDS = WHOLE_READ_BYTES / PORT_BLOCK_SIZE;

// Where the relay puts what it reads from the program's output, with room for a header just before it:
// the first output record of a read, the only one at a fixed pace, goes out from here in one
// piece, and no record costs a copy.
struct read_area {
    unsigned char sender[VALUE_BYTES];
    unsigned char count[VALUE_BYTES];
    unsigned char data[WHOLE_READ_BYTES];
};

static_assert(offsetof(read_area, data) == RECORD_HEADER_BYTES, "a header then the data");

// The output records of one read, laid out for one writev: the first is the area's own header
// and data, each further one a header of its own and its slice of the area's data.
struct output_batch {
    unsigned char headers[BATCH_RECORDS - 1][RECORD_HEADER_BYTES];
    iovec parts[2 * BATCH_RECORDS - 1];
    int part_count;
};

// An extended record with room for the largest payload, assembled whole so that it goes out in
// one write.
struct extended_record {
    unsigned char bytes[EXTENDED_RECORD_MAX_BYTES];
};

// Each fills in a record and returns its length in bytes.
int start_record(port_record *record, long sender, long child_pid);
// `size` bytes of `data` (0 to PORT_BLOCK_SIZE) under an extended header of `kind`.
int extended_of(extended_record *record, long sender, int kind, const void *data, int size);
// A 32-bit value as the payload of an extended record of `kind`.
int wide_extended(extended_record *record, long sender, int kind, std::int32_t value);
int error_record(port_record *record, long sender, const char *message);
int exit_record(unsigned char record[EXIT_RECORD_BYTES], long sender, int status);

// Lays out the first `count` bytes of `area` as consecutive output records from `sender`, each
// of PORT_BLOCK_SIZE bytes but the last, which holds what is left. Returns the number of
// records, or -1 when none may be sent: the editor never gets an empty record, nor one from
// past the area.
[[nodiscard]] int output_batch_of(output_batch *batch, read_area *area, long sender, int count);

// The program's standard error as it is read, when it is a stream of its own.
struct error_area {
    unsigned char data[WHOLE_READ_BYTES];
};

// The standard-error records of one read, for one writev: a header of their own each, then
// the record's slice of the area.
struct error_batch {
    unsigned char headers[BATCH_RECORDS][EXTENDED_HEADER_BYTES];
    iovec parts[2 * BATCH_RECORDS];
    int part_count;
};

// As output_batch_of, for standard-error records.
[[nodiscard]] int error_batch_of(error_batch *batch, error_area *area, long sender, int count);

// On a channel that may take it in parts, each continued where the last stopped, so that the
// records reach the reader exactly as laid out: 0, or -1 with errno (part of it may be out).
[[nodiscard]] int write_record(int fd, const void *record, int length);
[[nodiscard]] int write_batch(int fd, output_batch *batch);
[[nodiscard]] int write_error_batch(int fd, error_batch *batch);
