// tapdump --run: starts tapline for a program through a session and shows its records.
#pragma once

#include "tapdump/record_display.h"

// Runs argv[0] with its arguments under tapline, relaying standard input to it and SIGINT,
// SIGTERM and SIGHUP, unless tapdump was started ignoring them, through the session. Returns the status tapdump ends with: the child's,
// 254 after an error record or when tapline cannot be started, or that of an error reported.
int run_child(record_display *display, char *const argv[]);
