// Starts the child program with its output in the server's pipe.
#pragma once

#include <atomic>
#include <sys/types.h>

// 1 from a successful start until the relay's waiter has seen the child end.
extern std::atomic<int> child_running;

// Starts argv[2] (looked up on PATH) with argv[3] onward as its arguments, each exactly as
// given. The child gets `write_fd` as descriptors 1 and 2, the server's 0 as 0 and none of
// the server's descriptors 3 to 20; the server's own 0, 1 and 2 are left alone.
// Returns the child's process id, or -1 when it cannot be started.
pid_t start_child(int write_fd, int argc, char *argv[]);
