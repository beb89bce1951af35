// Carries the child's output into output records, at a fixed pace or as it comes, and learns
// the child's exit status: one poll(2) loop on tapline's one thread.
#pragma once

#include <sys/types.h>

#include "protocol/pace_setting.h"
#include "tapline/child_end.h"
#include "tapline/error_relay.h"
#include "tapline/job_events.h"

struct control_input;

// A started child as main hands it to the relay, which fills in how it ended.
struct child_run {
    long sender = 0;  // tapline's own id, which every record carries
    int read_fd = -1; // what the child writes into: a pipe's read end, or the terminal's master
    child_end end;    // the child's id, and what tells of its end
    int pace_ms = POLL_INTERVAL_MS;   // milliseconds between looks, or PACE_ON_WAKE
    bool terminal = false;            // read_fd is the master of the child's terminal
    bool keep_cr = false;             // carriage returns go out as the child wrote them
    bool end_leftovers = false;       // what is left of the child's group is hung up at its end
    error_relay errors;               // the child's standard error, when it is apart
    job_events events;                // the child's stops and continues, when they are sent
    control_input *control = nullptr; // the editor's records on standard input, or none
    int status = 0;                   // the child's exit status, once the relay returns
    int wait_status = NO_WAIT_STATUS; // the same as waitpid(2) gives it
};

// The most one read of the pipe takes at the pace `pace_ms`, and so what the pipe is asked to
// hold: a whole read of WHOLE_READ_BYTES with PACE_ON_WAKE; one block otherwise, the smallest
// pipe the kernel grants then holding a fast child back close to the pace.
int pipe_read_bytes(int pace_ms);

// Returns once the child has ended and everything it wrote has been sent, with its exit
// status in `child->status` and the child reaped; returns at once, the status untouched, when
// no child was started. Signals stop being passed on to the child before it is reaped. It
// looks for a read every `pace_ms` milliseconds, and sends it as one output record of at most
// PORT_BLOCK_SIZE bytes; with PACE_ON_WAKE, as soon as the output has bytes, each read of up
// to WHOLE_READ_BYTES going out as consecutive records of at most PORT_BLOCK_SIZE bytes in as
// few writes as the channel takes. Either way it watches the channel all the while, and ends
// tapline as a failed send does once the channel's reader has gone.
void relay_output(child_run *child);

// Turns every carriage return into a space, up to the first NUL or the end of the block.
void blank_carriage_returns(unsigned char *block, int count);

// Blanks `count` bytes as the records of PORT_BLOCK_SIZE bytes they go out in, each on its own,
// so that a NUL ends the blanking of its record alone, as it would in a read of one block.
void blank_each_block(unsigned char *bytes, int count);

// What a pipe holds, 0 when that cannot be told.
int bytes_waiting(int fd);
