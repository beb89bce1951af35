// The record stream on standard output: framed records the editor reads, each written by
// one write call from the single record buffer (the exit record from six bytes of its own).
#pragma once

#include <cstddef>

constexpr int PORT_BLOCK_SIZE = 512;      // largest payload, and largest pipe read
constexpr int RECORD_HEADER_BYTES = 4;    // sender and count, 16 bits each
constexpr int EXIT_RECORD_BYTES = 6;

// Every field is 16 bits, least significant byte first.
struct port_record {
    unsigned char sender[2];
    unsigned char count[2];
    unsigned char data[PORT_BLOCK_SIZE];
};

// The one buffer start, output and error records are sent from; its data area is also
// where the relay's reader puts each block, so an output record costs no copy.
extern port_record record_buffer;

// Each fills in a record and returns its length in bytes, or -1 when no such record may be
// sent (an output record of 0 or more than PORT_BLOCK_SIZE bytes).
int start_record(port_record &record, long sender, long child_pid);
int output_record(port_record &record, int count);
int error_record(port_record &record, long sender, const char *message);
int exit_record(unsigned char record[EXIT_RECORD_BYTES], long sender, int status);

// Writes one record in a single write call, retried when a signal interrupts it.
// Returns 0, or -1 when the write fails or writes less than the whole record.
int write_record(int fd, const void *record, int length);
