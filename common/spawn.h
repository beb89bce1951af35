// Starting a process, one way everywhere: a plan says what the new process is to be, one
// routine in the new process carries it out with system calls alone, and one routine in the
// parent starts it, learns whether the program runs, and reaps a start that failed.
#pragma once

#include <csignal>
#include <sys/types.h>

// The new process's end when it cannot run its program; the parent learns why from the report.
constexpr int STATUS_START_FAILED = 127;

enum spawn_grouping {
    SPAWN_SAME_GROUP,  // stays in the parent's process group
    SPAWN_NEW_GROUP,   // leads a process group of its own, in the parent's session
    SPAWN_NEW_SESSION, // leads a session and a process group of its own
};

struct spawn_plan {
    const char *program;      // a path, or with `search_path` a name looked up on it
    char *const *argv;        // argv[0] onward, as the program gets them
    char *const *environment; // the program's whole environment
    const char *search_path;  // PATH's value for a name without '/'; nullptr: no lookup
    int descriptors[3];       // what becomes 0, 1 and 2; -1 keeps the parent's own
    const sigset_t *defaults; // signals set to their default; each caught one is too
    const sigset_t *ignored;  // signals set ignored; nullptr: none
    const sigset_t *mask;     // the signal mask the program starts with
    spawn_grouping grouping;  //
    int terminal;             // with SPAWN_NEW_SESSION, its controlling terminal; else -1
    const char *directory;    // where the program starts; nullptr: the parent's own
    int death_signal;         // sent to the program when the parent ends; 0: none
    bool share_memory;        // start without copying the parent (see spawn_process)
};

struct spawned {
    pid_t pid;
    int pidfd; // a process descriptor taken at its birth, close-on-exec; -1 where none
};

// A plan that keeps everything of the parent's: no descriptor, group or signal changed, the
// parent's environment, no lookup, no death signal, a copying start.
void spawn_plan_start(spawn_plan *plan, const char *program, char *const argv[]);

// Starts the process `plan` describes. Every descriptor from 3 up is closed in it; every
// signal is blocked from its birth until it runs its program, so no handler of the parent's
// ever runs in it, and a signal pending there is discarded before the dispositions are set.
// With `share_memory` the new process borrows the parent's memory until its exec, as vfork(2)
// does, which costs nothing however large the parent is; where the kernel refuses that, or in
// a sanitized build, whose runtime keeps state the new process would share, it is a copy.
// Returns 0 with `*started` filled in once the program runs, or -1 with errno set: the errno
// of the step that failed in the new process (ENOENT for a missing program, that of chdir(2)
// for a directory that cannot be entered), the new process reaped and nothing left open.
[[nodiscard]] int spawn_process(const spawn_plan *plan, spawned *started);
