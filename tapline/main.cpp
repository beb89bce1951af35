// tapline: runs one child program for the editor and relays its output and exit status as
// a stream of records on standard output.
#include "launcher.h"
#include "record_stream.h"
#include "relay.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *PIPE_FAILED = "Cannot pipe mern tapline.\n";
constexpr const char *SPAWN_FAILED = "tapline: spawn failed.\n";
constexpr int FATAL_STATUS = -2;   // seen by the editor as 254

// The one error record is all the stream says; the same text goes to standard error for
// whoever watches the editor's terminal.
[[noreturn]] void fatal(const char *message)
{
    int length = error_record(record_buffer, getpid(), message);
    write_record(STDOUT_FILENO, &record_buffer, length);
    write_record(STDERR_FILENO, message, static_cast<int>(strlen(message)));
    exit(FATAL_STATUS);
}

} // namespace

int main(int argc, char *argv[])
{
    pid_t self = getpid();
    int status = 0;

    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) == -1)
        fatal(PIPE_FAILED);
    // The smallest buffer the kernel grants holds a fast child back close to the relay's pace.
    fcntl(pipe_ends[1], F_SETPIPE_SZ, PORT_BLOCK_SIZE);

    pid_t child = start_child(pipe_ends[1], argc, argv);
    if (child == -1)
        fatal(SPAWN_FAILED);
    int length = start_record(record_buffer, self, child);
    write_record(STDOUT_FILENO, &record_buffer, length);

    relay_output(pipe_ends[0], child, status);

    // The read end stays open: the reader may still be waiting on it, and a number closed
    // under it could be taken by another file before the process ends.
    close(pipe_ends[1]);
    unsigned char exit_bytes[EXIT_RECORD_BYTES];
    length = exit_record(exit_bytes, self, status);
    write_record(STDOUT_FILENO, exit_bytes, length);
    // Ends the reader with the process; the exit status keeps the low 8 bits.
    _exit(status);
}
