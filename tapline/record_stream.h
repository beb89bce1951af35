// The record stream on standard output: framed records the editor reads, the start, output
// and error records sent from the single record buffer, the exit record from six bytes of its
// own.
#pragma once

#include "common/port_wire.h"

struct port_record {
    unsigned char sender[VALUE_BYTES];
    unsigned char count[VALUE_BYTES];
    unsigned char data[PORT_BLOCK_SIZE];
};

// The one buffer start, output and error records are sent from; its data area is also
// where the relay's reader puts each block, so an output record costs no copy.
extern port_record record_buffer;

// Each fills in a record and returns its length in bytes, or -1 when no such record may be
// sent (an output record of 0 or more than PORT_BLOCK_SIZE bytes).
int start_record(port_record *record, long sender, long child_pid);
int output_record(port_record *record, int count);
int error_record(port_record *record, long sender, const char *message);
int exit_record(unsigned char record[EXIT_RECORD_BYTES], long sender, int status);

// On a channel that may take it in parts: 0, or -1 with errno (part of it may be out).
int write_record(int fd, const void *record, int length);
