// Waiting for a process to end, one way everywhere.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

// waitid(2) for `id` of kind `which`, retried when a signal interrupts it. Returns 0, with
// what the wait says in `info`, or -1 with errno set.
[[nodiscard]] int wait_for_end(idtype_t which, id_t id, siginfo_t *info, int options);
