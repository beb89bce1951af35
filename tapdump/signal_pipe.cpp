// A self-pipe: the handler only writes the signal's number, so the loop does the rest at
// its own pace and nothing unsafe runs inside a handler.
#include "tapdump/signal_pipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int PASSED_ON[] = {SIGINT, SIGTERM, SIGHUP};

int pipe_write_end = -1;

void catch_signal(int signal_number)
{
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal_number);
    // A full pipe already holds enough to wake the loop; one more of the same can go.
    (void)!write(pipe_write_end, &number, 1);
    errno = saved;
}

} // namespace

int catch_signals_into_pipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == -1)
        return -1;
    pipe_write_end = ends[1];
    struct sigaction action = {};
    action.sa_handler = catch_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : PASSED_ON) {
        if (sigaction(signal_number, &action, nullptr) == -1)
            return -1;
    }
    return ends[0];
}

int next_caught_signal(int read_end)
{
    unsigned char number;
    ssize_t got;
    do {
        got = read(read_end, &number, 1);
    } while (got == -1 && errno == EINTR);
    return got == 1 ? number : 0;
}
