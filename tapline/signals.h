// The signals an editor sends tapline to stop or nudge its program are passed on to that
// program; nothing of tapline's own signal handling reaches it.
#pragma once

#include <csignal>
#include <sys/types.h>

struct child_end;

// What the child is to start with: the signal mask tapline was started with, the signals it
// must get at their default with none of them pending (those tapline catches to pass on or
// ignores for itself), and whether SIGCHLD, which tapline sets to its default for itself, was
// ignored.
struct start_signals {
    sigset_t mask;
    sigset_t reset;
    bool child_exits_ignored;
};

// Ignores SIGPIPE (a failed write says the editor has gone), sets SIGCHLD to its default so
// the child's status can be waited for, and holds back the passed-on signals (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2) in the calling thread until there is a child to pass
// them to. One that tapline was started ignoring stays ignored, in tapline and in the child.
// Returns what the child is to start with, which only this gives: as it was before tapline
// changed anything.
start_signals take_signals();

// From now on each passed-on signal goes to the process group that the child of `end` leads;
// those held back so far go at once. `end` must last until the child is reaped.
void pass_signals_to(const child_end *end);

// Stops passing signals on: called before the child is reaped, after which its id may belong
// to another process.
void stop_passing_signals();

// How long a hang-up waits for the child to end before tapline may end, and the kernel kill it.
constexpr int HANG_UP_GRACE_MS = 500;

// Sends the child's process group SIGHUP, as a terminal does when it goes, and returns once
// the child has ended or HANG_UP_GRACE_MS have passed; nothing once the child has been reaped.
void hang_up_child();
