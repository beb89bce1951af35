// How tapdump shows records, in either mode, and what they make of its exit status; and the
// messages for what goes wrong on the way.
#pragma once

#include "common/output_buffer.h"
#include "tapclient/tapclient.h"
#include "tapdump/program.h"

struct record_display {
    bool raw;          // the child's own output, not one line per record
    int child_status;  // the exit record's status, 254 after an error record, else 0
    output_buffer out; // standard output
    tap_lines *lines;  // with --lines, the reader the output goes through; else nullptr
    // Where the wait status is kept, the one or the other, for the line after the exit line.
    const tap_reader *reader;
    const tap_session *session;
};

// With no source of the wait status; display_wait_status_from sets one.
void display_start(record_display *display, bool raw);
void display_wait_status_from(record_display *display, const tap_reader *reader,
                              const tap_session *session);

// A tap_record_fn; `context` is the record_display. Lines wait in the buffer for
// display_flush; raw output goes out at once, and an error record's message goes to
// standard error, as does a standard-error record's data.
void show_record(const tap_record *record, void *context);

// Writes the lines kept so far: 0, or -1 once a write of standard output has failed.
int display_flush(record_display *display);

// "tapdump: write error: REASON" for the display's first failed write; returns 74.
int report_write_error(const record_display *display);

// "tapdump: malformed stream at byte N: REASON"; returns 2.
int report_broken(const char *problem, unsigned long long offset);

// "tapdump: WHAT: REASON" for errno `error`; returns `status`.
int report_error(const char *what, int error, int status);
