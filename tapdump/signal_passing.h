// The signals tapdump passes on to its job, as a shell's job control and a terminal send them
// to a foreground job: SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGCONT and SIGWINCH
// as they are, and SIGTSTP as SIGSTOP to the job's group, after which tapdump stops itself.
// Each is sent through the session from the handler itself, so that it acts at once even while
// tapdump waits to write.
#pragma once

#include <csignal>

#include "tapclient/tapclient.h"

// Catches the passed-on signals that tapdump was not started ignoring, held back until
// pass_signals_to. Returns 0, or -1 with errno set. Caught signals are back at their default
// in any program tapdump starts.
int catch_signals();

// From now on each caught signal goes to `session`, those held back too; with `on_terminal`,
// SIGWINCH resizes the session's terminal to tapdump's own instead.
void pass_signals_to(tap_session *session, bool on_terminal);

// Stops passing signals on: called before the session is finished and freed.
void stop_passing_signals();

// Lets the caught signals in again after a session that could not start.
void release_signals();
