// A process's child and a process's parent as /proc shows them, read with system calls alone
// (no allocation, no stdio), so that a signal handler may ask.
#pragma once

#include <sys/types.h>

// The low bits of a process id that a 16-bit field carries.
constexpr unsigned LOW_BITS_MASK = 0xffff;
constexpr int ANY_LOW_BITS = -1;

// A child of `parent` whose id has `low_bits` as its low 16 bits (ANY_LOW_BITS: any child).
// Returns its id, or -1 with errno set: ESRCH when there is none, else why /proc could not be
// read. What it names may be gone by the time it returns: see parent_of.
[[nodiscard]] pid_t find_child(pid_t parent, int low_bits);

// The parent of `pid`: its id, or -1 with errno set (ESRCH once `pid` is gone).
[[nodiscard]] pid_t parent_of(pid_t pid);
