// The signals tapdump passes on to its child, caught into a pipe that its poll loop watches.
#pragma once

// Catches SIGINT, SIGTERM and SIGHUP into the pipe. Returns the pipe's read end, or -1 with
// errno set. Caught signals are back at their default in any program tapdump starts.
int catch_signals_into_pipe();

// Reads the next signal caught, from the read end: its number, or 0 when none is waiting.
int next_caught_signal(int read_end);
