// Starting tapline on two pipes: its standard input and its record channel.
#pragma once

#include <sys/types.h>

// How tapline is to start: nullptr for each means the installed tapline, the editor's own
// working directory, the editor's own environment.
struct server_request {
    const char *server;
    const char *directory;
    char *const *environment;
};

struct server_link {
    pid_t pid;      // tapline's, which also names its process group
    int pidfd;      // a process descriptor for tapline taken as it was made, close-on-exec;
                    // -1 on a kernel without clone3(2)
    int records_fd; // read end of its standard output, non-blocking, close-on-exec
    int input_fd;   // write end of its standard input, non-blocking, close-on-exec
    int errors_fd;  // read end of its standard error, non-blocking, close-on-exec
};

// Starts tapline as `request` says for the program argv[0] with its arguments, in a process
// group of its own. Returns 0, or -1 with errno set (that of chdir(2) for a directory that
// cannot be entered), nothing left open and nothing left running.
int spawn_server(const server_request *request, char *const argv[], server_link *link);
