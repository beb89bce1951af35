// --stop MS: ^C asks the job to end through the session's stop, with MS milliseconds of grace
// before it is killed; a second ^C kills it at once. The handler only counts and wakes the
// loop, which makes the calls.
#pragma once

#include "tapclient/tapclient.h"

// Parses MS: 0 and -1 with errno set for anything but a whole number of milliseconds from 0.
int parse_stop_grace(const char *text, int *milliseconds);

// Turns the stop on for the run. 0, or -1 with errno set (no pipe for the wake).
int stop_on_interrupt(int grace_milliseconds);

// From the signal handler: true when SIGINT is the stop's to take, and then taken.
bool interrupt_taken(int signal_number);

// The descriptor that becomes readable once ^C is pressed, for the loop's poll; -1 without
// --stop.
int interrupt_wake_fd();

// From the loop, after its poll: the stop or the kill each ^C asked for.
void carry_out_interrupts(tap_session *session);

// Whether --stop killed the job: then its stream ends without an exit record.
bool job_killed_by_stop(int tapline_status);
