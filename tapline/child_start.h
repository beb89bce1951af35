// Starts the child program with its output in tapline's pipe or on its terminal.
#pragma once

#include <sys/types.h>

#include "tapline/signals.h"

// argv[PROGRAM_ARG] names the program; the elements before it are not read.
constexpr int PROGRAM_ARG = 2;

// Starts argv[2] (looked up on PATH) with argv[3] onward as its arguments, each exactly as
// given. The child gets `output_fd` as descriptor 1, `error_fd` as 2 (`output_fd` when it is
// -1), `input_fd` as 0 (tapline's 0 when it is -1) and no other descriptor, and starts with
// the signal mask and dispositions in `signals`, as the leader of a session of its own that
// the kernel kills when tapline ends; tapline's own descriptors are left alone. With
// `on_terminal`, `output_fd` is a terminal, which the child gets as 0, 1 and (with no
// `error_fd`) 2 and as its controlling terminal, in the foreground. Returns the child's process
// id, with in `*pidfd` a process descriptor of it (close-on-exec) or -1 where the kernel gives
// none, or -1 with errno set when it cannot be started (EINVAL: no program named).
[[nodiscard]] pid_t start_child(int output_fd, int error_fd, int input_fd, bool on_terminal,
                                int argc, char *argv[], const start_signals *signals, int *pidfd);
