// tapdump --lines: the program's output shown a line at a time, through the library's line
// reader, in place of its output records.
#pragma once

#include "tapdump/record_display.h"

// Gives the display a line reader: 0, or -1 with errno.
int lines_start(record_display *display);

// Feeds an output record's bytes to the display's line reader, a line shown for each line
// they end.
void show_output_lines(record_display *display, const tap_record *record);

// Shows the line the output left unfinished and frees the reader; without one, nothing.
void lines_end(record_display *display);
