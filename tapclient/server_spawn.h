// Starting tapline on two pipes: its standard input and its record channel.
#pragma once

#include <sys/types.h>

struct server_link {
    pid_t pid;          // tapline's, which also names its process group
    int pidfd;          // a process descriptor for tapline taken as it was made, close-on-exec;
                        // -1 on a kernel without clone3(2)
    int records_fd;     // read end of its standard output, non-blocking, close-on-exec
    int input_fd;       // write end of its standard input, non-blocking, close-on-exec
};

// Starts `server` (nullptr: the installed tapline) for the program argv[0] with its arguments,
// in a process group of its own, tapline's standard error on /dev/null. Returns 0, or -1 with
// errno set, nothing left open and nothing left running.
int spawn_server(const char *server, char *const argv[], server_link *link);
