// The child's end as something the relay's poll waits on beside the output and the channel.
#pragma once

#include <csignal>
#include <sys/types.h>

struct child_end {
    pid_t pid = -1;
    int fd = -1;            // readable once the child may have ended; -1: look at every wake
    bool by_signal = false; // fd is a signalfd for SIGCHLD, drained at each look
};

// SIGCHLD alone: what tells of the child's end where there is no process descriptor, and of
// its stops.
sigset_t child_end_signals();

// Blocks SIGCHLD in tapline before the child starts, so that an end or a stop that comes
// before a signalfd exists stays pending for it; the child starts with the mask tapline was
// given all the same.
void hold_child_end_signals();

// Watches the end of `pid` through `pidfd`, the process descriptor the spawn took, which it
// then owns; where there is none (-1), through SIGCHLD, held since before the start and read
// from a signalfd. With neither, `end->fd` is -1 and the child is looked at at every wake.
void watch_child_end(child_end *end, pid_t pid, int pidfd);

// What `wait_status` holds when the wait for the child failed: no status waitpid(2) can give.
constexpr int NO_WAIT_STATUS = -1;

// Whether the child has ended, without waiting and without reaping it: its id stays the
// child's, so a signal passed on meanwhile cannot reach another process. Returns 1 with its
// status in `*status` (STATUS_WAIT_FAILED when the wait fails) and, when `wait_status` is
// not null, the status as waitpid(2) would give it there (NO_WAIT_STATUS when the wait
// fails), or 0 while it runs.
int child_has_ended(const child_end *end, int *status, int *wait_status);

// Reads what a signalfd holds: a SIGCHLD read says only that some change came; a wait says
// which.
void drain_signals(int fd);

// Waits up to `ms` milliseconds for the child to end, without reaping it.
void await_child_end(const child_end *end, int ms);
