// Carries the child's output from the pipe into output records, at a fixed pace or as it
// comes, and learns the child's exit status.
#pragma once

#include <sys/types.h>

// Returns once the child has ended and everything it wrote has been sent, with its exit
// status in `status` and the child reaped; returns at once, `status` untouched, when no child
// is running. Signals stop being passed on to the child before it is reaped. It looks for a
// block every `poll_ms` milliseconds; with POLL_ON_WAKE, as soon as the reader has one or the
// child has ended, and every POLL_INTERVAL_MS at the latest. At most one block goes out per
// look either way.
void relay_output(int read_fd, pid_t child_pid, int *status, int poll_ms);

// Turns every carriage return into a space, up to the first NUL or the end of the block.
void blank_carriage_returns(unsigned char *block, int count);
