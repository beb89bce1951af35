// --run: one poll loop over the record channel and tapdump's standard input (or, while a read
// of it waits, the room in the child's input). Signals are passed on by their handler.
#include "tapdump/run_child.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/diag.h"
#include "common/fd_io.h"
#include "tapdump/line_display.h"
#include "tapdump/signal_passing.h"
#include "tapdump/stop_on_interrupt.h"
#include "tapdump/window_size.h"

namespace {

enum { WATCH_RECORDS, WATCH_INPUT, WATCH_INTERRUPT, WATCH_COUNT };

// tapdump's standard input on its way to the child: one read's bytes not yet all taken.
struct input_feed {
    int fd;            // tapdump's standard input; -1 once it has ended
    int read_error;    // errno of a failed read, or 0
    std::size_t taken; // bytes of the read the child has taken
    std::size_t size;  // bytes in the read
    bool end_waits;    // the end of input found the child's terminal full: sent once it has room
    unsigned char bytes[INPUT_READ_SIZE];
};

input_feed input;

// The tapline beside tapdump's own executable, so that a build tree or an unpacked tree runs
// its own pair; nullptr when there is none, for the installed one.
const char *tapline_beside_self(char path[PATH_MAX])
{
    ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0 || length >= PATH_MAX)
        return nullptr;
    path[length] = '\0';
    char *slash = std::strrchr(path, '/');
    if (slash == nullptr ||
        static_cast<std::size_t>(slash + 1 - path) + sizeof TAPLINE_NAME > PATH_MAX)
        return nullptr;
    char *name = slash + 1;
    std::memcpy(name, TAPLINE_NAME, sizeof TAPLINE_NAME);
    return access(path, X_OK) == 0 ? path : nullptr;
}

// The program's standard error and input as a language server's host has them.
int set_job_streams(tap_launcher *launcher, const run_options *options)
{
    if (tap_launcher_set_separate_errors(launcher, options->separate_errors ? 1 : 0) == -1)
        return -1;
    return tap_launcher_set_null_input(launcher, options->null_input ? 1 : 0);
}

// Which tapline: the one beside tapdump (else the installed one); across a wrapper, the one
// the far side finds on its PATH.
int set_tapline(tap_launcher *launcher, const run_options *options, char *tapline_path)
{
    if (options->wrapper != nullptr)
        return tap_launcher_set_wrapper(launcher, options->wrapper, options->wrapper_shell ? 1 : 0);
    return tap_launcher_set_server(launcher, tapline_beside_self(tapline_path));
}

// A session of the tapline beside tapdump (else the installed one), at the pace asked for,
// which reaches that tapline alone. nullptr with errno set when it cannot start.
tap_session *start_session(char *const argv[], const run_options *options)
{
    tap_launcher *launcher = tap_launcher_new();
    if (launcher == nullptr)
        return nullptr;
    char tapline_path[PATH_MAX];
    window_size size = own_window_size();
    tap_session *session = nullptr;
    if (set_tapline(launcher, options, tapline_path) == 0 &&
        (options->pace_ms == PACE_OF_THE_LIBRARY ||
         tap_launcher_set_poll_interval(launcher, options->pace_ms) == 0) &&
        (!options->terminal || tap_launcher_set_terminal(launcher, size.columns, size.rows) == 0) &&
        tap_launcher_set_keep_carriage_returns(launcher, options->keep_cr ? 1 : 0) == 0 &&
        set_job_streams(launcher, options) == 0)
        session = tap_launcher_start(launcher, argv);
    int error = errno;
    tap_launcher_free(launcher);
    errno = error;
    return session;
}

void end_input(tap_session *session)
{
    input.fd = -1;
    input.size = input.taken = 0;
    input.end_waits = tap_session_close_input(session) == -1 && errno == EAGAIN;
}

// Reads more when the last read is all taken, then hands the child what it takes.
void feed_input(tap_session *session)
{
    if (input.taken == input.size) {
        ssize_t got = read(input.fd, input.bytes, sizeof input.bytes);
        if (got == -1 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (got <= 0) {
            if (got == -1) {
                input.read_error = errno;
                report_error(READ_ERROR, errno, STATUS_IO_ERROR);
            }
            end_input(session);
            return;
        }
        input.taken = 0;
        input.size = static_cast<std::size_t>(got);
    }
    ssize_t sent = tap_session_send(session, input.bytes + input.taken, input.size - input.taken);
    if (sent >= 0)
        input.taken += static_cast<std::size_t>(sent);
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
        end_input(session); // the child reads no more: the rest of the input is not its
}

// Drives the session until the stream ends; tap_session_pump's last result.
int drive_session(tap_session *session, record_display *display)
{
    int pumped = 1;
    while (pumped == 1 && display->out.error == 0) {
        pollfd watched[WATCH_COUNT] = {
            {tap_session_fd(session), POLLIN, 0}, {-1, 0, 0}, {interrupt_wake_fd(), POLLIN, 0}};
        if (input.taken < input.size || input.end_waits)
            watched[WATCH_INPUT] = {tap_session_input_fd(session), POLLOUT, 0};
        else if (input.fd != -1)
            watched[WATCH_INPUT] = {input.fd, POLLIN, 0};
        if (poll(watched, WATCH_COUNT, -1) == -1) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        carry_out_interrupts(session);
        if (watched[WATCH_INPUT].revents != 0 && input.end_waits)
            end_input(session);
        else if (watched[WATCH_INPUT].revents != 0)
            feed_input(session);
        // The stop's timer wakes the session's descriptor too: the pump then kills.
        if (watched[WATCH_RECORDS].revents != 0) {
            pumped = tap_session_pump(session, show_record, display);
            display_flush(display);
        }
    }
    return pumped;
}

} // namespace

int run_child(record_display *display, char *const argv[], const run_options *options)
{
    if (catch_signals() == -1)
        return report_error(SIGNALS_FAILED, errno, STATUS_SYSTEM_ERROR);
    tap_session *session = start_session(argv, options);
    if (session == nullptr) {
        int error = errno;
        release_signals();
        return report_error(TAPLINE_NOT_STARTED, error, STATUS_TAPLINE_FAILED);
    }
    if (options->stop_ms != NO_STOP_ASKED && stop_on_interrupt(options->stop_ms) == -1) {
        int error = errno;
        tap_session_signal(session, SIGKILL);
        tap_session_finish(session);
        release_signals();
        return report_error(SIGNALS_FAILED, error, STATUS_SYSTEM_ERROR);
    }
    pass_signals_to(session, options->terminal);
    display_wait_status_from(display, nullptr, session);
    // With null input tapdump's own standard input is left unread.
    input.fd = options->null_input ? -1 : STDIN_FILENO;
    input.read_error = 0;
    input.taken = input.size = 0;
    input.end_waits = false;

    int pumped = drive_session(session, display);
    int pump_error = errno;
    lines_end(display);
    display_flush(display);
    unsigned long long offset = 0;
    const char *problem = tap_session_problem(session, &offset);
    // Under the error record's message, why the program could not start, as tapline says it.
    const char *reason = tap_session_reason(session);
    if (reason != nullptr)
        best_effort(write_diag(STDERR_FILENO, TAPLINE_NAME, reason, nullptr));
    stop_passing_signals();
    // Closing the channel first tells a tapline still running that its reader has gone.
    int tapline_status = tap_session_finish(session);
    if (display->out.error != 0)
        return report_write_error(display);
    // A job killed as ^C asked has no exit record: its status is the kill's.
    if (job_killed_by_stop(tapline_status))
        return tapline_status;
    if (problem != nullptr)
        return report_broken(problem, offset);
    if (pumped == -1)
        return report_error(READ_ERROR, pump_error, STATUS_IO_ERROR);
    return input.read_error != 0 ? STATUS_IO_ERROR : display->child_status;
}
