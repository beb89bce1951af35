/*
 * Turns SIGINT into a stop with grace, then a kill. The handler's side raises a counter and writes
 * a byte to a nonblocking pipe; the poll loop wakes on it, compares the counter with what it has
 * already carried out, and calls the session's stop. Until stop_on_interrupt succeeds, SIGINT is
 * left to the caller.
 */
#include "tapdump/stop_on_interrupt.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/decimal.h"
#include "common/exit_status.h"

namespace {

constexpr int NO_STOP = -1;

int grace_ms = NO_STOP;
int wake[2] = {-1, -1};
std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);
int carried_out = 0;

} // namespace

int parse_stop_grace(const char *text, int *milliseconds)
{
    unsigned long long value = 0;
    if (parse_decimal(text, INT_MAX, &value) == -1)
        return -1;
    *milliseconds = static_cast<int>(value);
    return 0;
}

int stop_on_interrupt(int grace_milliseconds)
{
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == -1)
        return -1;
    // Set only once the pipe exists, since the other functions take it as leave to use wake.
    grace_ms = grace_milliseconds;
    return 0;
}

bool interrupt_taken(int signal_number)
{
    if (signal_number != SIGINT || grace_ms == NO_STOP)
        return false;
    interrupts.fetch_add(1);
    char byte = 0;
    int error = errno;
    best_effort(write(wake[1], &byte, 1));
    errno = error;
    return true;
}

int interrupt_wake_fd()
{
    return grace_ms == NO_STOP ? -1 : wake[0];
}

void carry_out_interrupts(tap_session *session)
{
    if (grace_ms == NO_STOP)
        return;
    char drained[PIPE_BUF];
    while (read(wake[0], drained, sizeof drained) > 0) {
    }
    // Loaded after the drain, so a later interrupt leaves its byte for the next poll. Two before
    // the first pass give 2 and kill at once.
    int asked = interrupts.load();
    if (asked == carried_out)
        return;
    // The first asks politely; any later one kills. A job already gone is no error here.
    best_effort(tap_session_stop(session, carried_out == 0 && asked == 1 ? grace_ms : 0));
    carried_out = asked;
}

bool job_killed_by_stop(int tapline_status)
{
    return carried_out > 0 && tapline_status == STATUS_SIGNAL_BASE + SIGKILL;
}
