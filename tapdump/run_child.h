// tapdump --run: starts tapline for a program through a session and shows its records.
#pragma once

#include "tapdump/record_display.h"

// How --run starts its session. `pace_ms` is the pace asked of tapline's relay for this
// session (0 to 75 ms), or PACE_OF_THE_LIBRARY to ask for none and take the library's, no fixed
// pace. With `terminal` the program runs on a terminal the size of tapdump's own, or 80 by 24.
// With `stop_ms`, ^C stops the job with that grace (NO_STOP_ASKED: ^C is passed on).
constexpr int PACE_OF_THE_LIBRARY = -1;
constexpr int NO_STOP_ASKED = -1;
struct run_options {
    int pace_ms = PACE_OF_THE_LIBRARY;
    bool terminal = false;
    bool keep_cr = false;
    bool separate_errors = false; // the program's standard error as records of its own
    bool null_input = false;      // the program reads /dev/null, not tapdump's standard input
    int stop_ms = NO_STOP_ASKED;
    char **wrapper = nullptr;   // a command in front of tapline, NULL-terminated, or none
    bool wrapper_shell = false; // it hands the words after it to a shell, as ssh does
};

// Runs argv[0] with its arguments under tapline, relaying standard input to it and the
// signals of signal_passing.h, unless tapdump was started ignoring them, through the session.
// Returns the status tapdump ends with: the child's, 254 after an error record or when tapline
// cannot be started, or that of an error reported.
int run_child(record_display *display, char *const argv[], const run_options *options);
