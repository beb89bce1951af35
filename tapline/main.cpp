// tapline: runs one child program for the editor and relays its output and exit status as
// a stream of records on standard output.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/fd_io.h"
#include "tapline/channel.h"
#include "tapline/child_start.h"
#include "tapline/poll_setting.h"
#include "tapline/program.h"
#include "tapline/record_stream.h"
#include "tapline/relay.h"
#include "tapline/signals.h"
#include "tapline/start_failure.h"

namespace {

// The one error record is all the stream says; standard error gets the same text, for
// whoever watches the editor's terminal, and the reason under it.
[[noreturn]] void fatal(const char *message, const char *what, const char *reason)
{
    // The plain copy goes first: a failed send ends the server at once, and standard error
    // may then be the only place the reason shows.
    write_start_failure(message, what, reason);
    int length = error_record(&record_buffer, getpid(), message);
    send_record(&record_buffer, length);
    std::exit(STATUS_FATAL);
}

} // namespace

int main(int argc, char *argv[])
{
    hold_standard_descriptors();
    start_signals child_signals;
    take_signals(&child_signals);
    // Taken out of the environment before the child gets it.
    int poll_ms = take_poll_setting();
    pid_t self = getpid();
    int status = 0;

    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) == -1)
        fatal(PIPE_FAILED, PIPE_ERROR, std::strerror(errno));
    // The smallest buffer the kernel grants holds a fast child back close to the relay's pace.
    fcntl(pipe_ends[1], F_SETPIPE_SZ, PORT_BLOCK_SIZE);

    pid_t child = start_child(pipe_ends[1], argc, argv, &child_signals);
    if (child == -1) {
        if (argc <= PROGRAM_ARG)
            fatal(SPAWN_FAILED, NO_PROGRAM_NAMED, nullptr);
        fatal(SPAWN_FAILED, argv[PROGRAM_ARG], std::strerror(errno));
    }
    pass_signals_to(child);
    int length = start_record(&record_buffer, self, child);
    send_record(&record_buffer, length);

    relay_output(pipe_ends[0], child, &status, poll_ms);

    // The read end stays open: the reader may still be waiting on it, and a number closed
    // under it could be taken by another file before the process ends.
    close(pipe_ends[1]);
    unsigned char exit_bytes[EXIT_RECORD_BYTES];
    length = exit_record(exit_bytes, self, status);
    send_record(exit_bytes, length);
    // Ends the reader with the process; the exit status keeps the low 8 bits.
    _exit(status);
}
