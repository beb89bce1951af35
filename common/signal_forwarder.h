// Passing signals on to what a program runs: each program gives its own list, and what its
// handler does with a signal. A signal the program was started ignoring, as nohup or a
// background job starts it, stays ignored: it is not the program's to catch or pass on.
#pragma once

#include <csignal>

// Catches each of the `count` `signals` that this process was not started ignoring, `pass`
// being called with it from the handler (errno kept), with SA_RESTART. They are held back,
// blocked in the calling thread, until start_forwarding. Returns 0, or -1 with errno set.
[[nodiscard]] int forward_signals(const int *signals, int count, void (*pass)(int signal_number));

// The signals caught by forward_signals.
const sigset_t *forwarded_signals();

// In the calling thread, from now on each caught signal goes to `pass` at once; those held
// back so far go first.
void start_forwarding();

// In the calling thread, holds the caught signals back again.
void hold_forwarding();

// Whether this process was started with `signal_number` ignored.
bool started_ignoring(int signal_number);
