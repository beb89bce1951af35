#include "tapline/channel.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/diag.h"
#include "common/fd_io.h"
#include "tapline/program.h"
#include "tapline/record_stream.h"
#include "tapline/signals.h"

namespace {

// Same device and inode: `2>&1`, or one pipe or socket on both.
bool errors_share_the_channel()
{
    struct stat channel {};
    struct stat errors {};
    if (fstat(STDOUT_FILENO, &channel) == -1 || fstat(STDERR_FILENO, &errors) == -1)
        return false;
    return channel.st_dev == errors.st_dev && channel.st_ino == errors.st_ino;
}

[[noreturn]] void stream_lost(int error)
{
    hang_up_child();
    // A reader that has gone is what SIGPIPE would have said; anything else is named.
    if (error != EPIPE)
        write_reason(WRITE_ERROR, std::strerror(error));
    _exit(STATUS_STREAM_LOST);
}

} // namespace

void send_record(const void *record, int length)
{
    if (write_record(STDOUT_FILENO, record, length) == -1)
        stream_lost(errno);
}

void send_batch(output_batch *batch)
{
    if (write_batch(STDOUT_FILENO, batch) == -1)
        stream_lost(errno);
}

void send_error_batch(error_batch *batch)
{
    if (write_error_batch(STDOUT_FILENO, batch) == -1)
        stream_lost(errno);
}

void channel_gone(short revents)
{
    stream_lost(revents & POLLNVAL ? EBADF : EPIPE);
}

void control_gone()
{
    stream_lost(EPIPE);
}

void write_reason(const char *what, const char *reason)
{
    if (!errors_share_the_channel())
        best_effort(write_diag(STDERR_FILENO, PROGRAM_NAME, what, reason));
}

void write_plain(const char *text)
{
    if (!errors_share_the_channel())
        best_effort(write_all(STDERR_FILENO, text, std::strlen(text)));
}
