// The child's standard error as a stream of its own: read from a pipe of its own and sent as
// standard-error records, at the relay's pace, beside the output.
#pragma once

#include <cstdint>

#include "tapline/record_stream.h"

struct error_relay {
    int fd = -1;                  // the pipe's read end, non-blocking; -1: merged with the output
    int read_bytes = 0;           // the most one read takes
    long sender = 0;              // tapline's own id
    bool keep_cr = false;         // carriage returns go out as the child wrote them
    bool open = true;             // not yet at its end, nor failed
    bool ready = false;           // found ready, and not read since
    uint64_t taken = 0;           // read, and so sent, since the start
    uint64_t at_end = UINT64_MAX; // all the child wrote lies within this once it has ended
    error_area area;
};

// One read of what the pipe holds, sent at once as standard-error records. Returns whether it
// filled the read. The end of the pipe, or a read that fails, ends the reading for good.
bool take_error_read(error_relay *errors);

// At the child's end: what the pipe holds then is the last of the child's own.
void count_errors_at_end(error_relay *errors);

// True once there is nothing more of the child's standard error to send.
bool errors_done(const error_relay *errors);
