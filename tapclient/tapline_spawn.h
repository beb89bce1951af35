// Starting tapline on three pipes: its standard input, its record channel and its standard
// error.
#pragma once

#include <sys/types.h>

// tapline never reads its first operand; this one tells whoever lists processes who started it.
constexpr char TAPLINE_PLACEHOLDER[] = "tapclient";

// How tapline is to start: nullptr for each means the installed tapline, the editor's own
// working directory, the editor's own environment.
struct tapline_request {
    const char *tapline;
    const char *directory;
    char *const *environment;
    int terminal;    // a pseudo-terminal's master, tapline's standard input then; -1: a pipe
    bool null_input; // without a terminal: /dev/null is tapline's standard input, no pipe
    // A wrapper's whole command line, which runs tapline on the far side, or nullptr: then
    // `tapline` is started here, and `terminal` and `null_input` are for it.
    char *const *command;
    bool far_terminal; // the far tapline opens a terminal for the program
};

struct tapline_link {
    pid_t pid;      // tapline's, which also names its process group
    int pidfd;      // a process descriptor for tapline taken as it was made, close-on-exec;
                    // -1 on a kernel without them
    int records_fd; // read end of its standard output, non-blocking, close-on-exec
    int input_fd;   // write end of its standard input, non-blocking, close-on-exec; -1 when
                    // its standard input is the request's terminal or /dev/null
    int errors_fd;  // read end of its standard error, non-blocking, close-on-exec
};

// Starts tapline as `request` says for the program argv[0] with its arguments, in a process
// group of its own. Returns 0, or -1 with errno set (that of chdir(2) for a directory that
// cannot be entered), nothing left open and nothing left running.
[[nodiscard]] int spawn_tapline(const tapline_request *request, char *const argv[],
                                tapline_link *link);
