#include "tapline/channel.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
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

constexpr long NS_PER_MS = 1000000L;
constexpr long MS_PER_S = 1000L;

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

long ms_since(const timespec &start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * MS_PER_S + (now.tv_nsec - start.tv_nsec) / NS_PER_MS;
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

void watch_channel(int ms)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int left = ms;
    for (;;) {
        // No event asked for: poll still reports the error or hang-up of a pipe or socket
        // whose reader has gone, and wakes for nothing else.
        pollfd channel{STDOUT_FILENO, 0, 0};
        int ready = poll(&channel, 1, left);
        if (ready == 0)
            return;
        if (ready > 0) {
            stream_lost(channel.revents & POLLNVAL ? EBADF : EPIPE);
        } else if (errno != EINTR) {
            sleep_ms(left);
            return;
        }
        left = ms - static_cast<int>(ms_since(start));
        if (left <= 0)
            return;
    }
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
