// A session: one tapline, its three pipes and the reader of its stream. Nothing here blocks
// but tap_session_finish, which waits for tapline alone.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/descriptor.h"
#include "common/exit_status.h"
#include "common/process_end.h"
#include "tapclient/fail_with.h"
#include "tapclient/program_id.h"
#include "tapclient/pump_buffer.h"
#include "tapclient/record_reader.h"
#include "tapclient/session.h"
#include "tapclient/session_start.h"
#include "tapclient/tapclient.h"
#include "tapclient/terminal.h"

// A child that stopped reading must not kill the editor with SIGPIPE, yet the editor's
// disposition is its own: the signal is held back in this thread and taken if the write
// raised it.
[[nodiscard]] ssize_t write_without_sigpipe(int fd, const void *bytes, std::size_t size)
{
    sigset_t pipe_signal, kept, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    best_effort(sigpending(&pending));
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    best_effort(pthread_sigmask(SIG_BLOCK, &pipe_signal, &kept));
    ssize_t wrote;
    do {
        wrote = write(fd, bytes, size);
    } while (wrote == -1 && errno == EINTR);
    int error = errno;
    if (wrote == -1 && error == EPIPE && !was_pending) {
        timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == -1 && errno == EINTR) {
        }
    }
    best_effort(pthread_sigmask(SIG_SETMASK, &kept, nullptr));
    errno = error;
    return wrote;
}

tap_session *start_session_on(const tapline_request *request, char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    auto *session = static_cast<tap_session *>(std::malloc(sizeof(tap_session)));
    if (session == nullptr)
        return nullptr;
    tapline_link link;
    if (spawn_tapline(request, argv, &link) == -1) {
        int error = errno;
        std::free(session);
        errno = error;
        return nullptr;
    }
    session->tapline_pid = link.pid;
    session->tapline_pidfd = link.pidfd;
    session->records_fd = link.records_fd;
    session->stop_timer_fd = -1;
    session->stop_pending = false;
    // On a terminal, input goes to the master, which the session keeps until it is finished.
    session->terminal_fd = request->terminal;
    session->input_fd = request->terminal != -1 ? request->terminal : link.input_fd;
    session->line_open = false;
    session->wrapped = request->command != nullptr;
    session->far_terminal = request->far_terminal;
    session->input_ended = false;
    session->kill_sent = false;
    session->error_message_size = 0;
    queue_start(&session->queue, INPUT_LIMIT_DEFAULT);
    session->end_queued = false;
    session->input_broken = false;
    session->terminal_name[0] = '\0';
    if (request->terminal != -1 &&
        ptsname_r(request->terminal, session->terminal_name, TERMINAL_NAME_MAX) != 0)
        session->terminal_name[0] = '\0';
    session->errors_fd = link.errors_fd;
    session->stream_over = false;
    session->program_over = false;
    session->in_callback = false;
    session->signal_phase = SIGNALS_HELD;
    session->held_signals = 0;
    session->program = 0;
    session->program_error = 0;
    session->reason = nullptr;
    session->errors_used = 0;
    session->errors = nullptr;
    session->job_problem = nullptr;
    reader_start(&session->reader);
    // Without its wake descriptor the session cannot be polled: a failed start, tapline ended.
    if (make_wake(session) == -1) {
        int error = errno;
        // The terminal is the launcher's to close.
        if (session->input_fd == session->terminal_fd)
            session->input_fd = -1;
        session->terminal_fd = -1;
        best_effort(tap_session_signal(session, SIGKILL));
        best_effort(tap_session_finish(session));
        errno = error;
        return nullptr;
    }
    return session;
}

int tap_session_fd(const tap_session *session)
{
    return session == nullptr ? fail_with(EINVAL) : session->wake_fd;
}

int tap_session_input_fd(const tap_session *session)
{
    if (session == nullptr)
        return fail_with(EINVAL);
    return session->input_fd == -1 || session->input_ended ? fail_with(EBADF) : session->input_fd;
}

namespace {

// The editor's callback, and the session that sees each record first.
struct pump_call {
    tap_session *session;
    tap_record_fn fn;
    void *context;
};

// An error record after the start record is why tapline ended the job: the stream goes on,
// and its text is the session's reason.
void keep_job_problem(tap_session *session, const tap_record *record)
{
    // Without memory for it the reason is not known, and the record is handed out all the same.
    if (session->reason != nullptr ||
        (session->job_problem = static_cast<char *>(std::malloc(PORT_BLOCK_SIZE + 1))) == nullptr)
        return;
    std::memcpy(session->job_problem, record->data, record->size);
    session->job_problem[record->size] = '\0';
    session->reason = session->job_problem;
}

void see_record(const tap_record *record, void *context)
{
    auto *call = static_cast<pump_call *>(context);
    if (record->kind == TAP_START) {
        // Across a wrapper the program is not this machine's: its id comes in a record.
        if (!call->session->wrapped)
            learn_program_at_start(call->session, record->value);
        release_held_signals(call->session, SIGNALS_SENT);
    } else if (record->kind == TAP_ERROR && !reader_done(&call->session->reader)) {
        keep_job_problem(call->session, record);
    } else if (record->kind == TAP_ERROR) {
        std::atomic_ref<bool>(call->session->program_over).store(true);
        release_held_signals(call->session, SIGNALS_DROPPED);
        find_reason(call->session, record->data, record->size);
    } else if (record->kind == TAP_EXIT) {
        std::atomic_ref<bool>(call->session->program_over).store(true);
    }
    if (call->fn == nullptr)
        return;
    // The reader and the buffer are in use until the callback returns.
    call->session->in_callback = true;
    call->fn(record, call->context);
    call->session->in_callback = false;
}

// Reads up to PUMP_BUDGET_BYTES into `buffer`, feeding each read to the reader; the pump's
// result.
[[nodiscard]] int pump_budget(tap_session *session, const pump_buffer *buffer, pump_call *call)
{
    std::size_t left = PUMP_BUDGET_BYTES;
    while (left > 0) {
        std::size_t want = left < buffer->size ? left : buffer->size;
        ssize_t got = read(session->records_fd, buffer->bytes, want);
        if (got > 0) {
            left -= static_cast<std::size_t>(got);
            if (tap_reader_feed(&session->reader, buffer->bytes, static_cast<std::size_t>(got),
                                see_record, call) == -1) {
                session->stream_over = true;
                return -1;
            }
            // A read the channel could not fill emptied it: a further read would find nothing.
            if (static_cast<std::size_t>(got) < want)
                return 1;
        } else if (got == 0) {
            session->stream_over = true;
            if (session->wrapped)
                find_wrapper_reason(session);
            return tap_reader_end(&session->reader);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 1;
        } else if (errno != EINTR) {
            session->stream_over = true;
            return -1;
        }
    }
    return 1;
}

} // namespace

int tap_session_pump(tap_session *session, tap_record_fn fn, void *context)
{
    if (session == nullptr || session->stream_over)
        return fail_with(EINVAL);
    if (session->in_callback)
        return fail_with(EBUSY);
    // What the queue holds goes as the input takes it, whatever woke the editor; an error of
    // the input is for tap_session_flush and tap_session_queue to report.
    if (queue_size(&session->queue) > 0)
        best_effort(flush_queue(session));
    carry_out_stop(session);
    pump_call call{session, fn, context};
    unsigned char nested[PUMP_NESTED_BYTES];
    pump_buffer buffer = borrow_pump_buffer(nested);
    int result = pump_budget(session, &buffer, &call);
    int error = errno;
    give_back_pump_buffer(&buffer);
    if (session->stream_over)
        forget_stop(session);
    errno = error;
    return result;
}

const char *tap_session_problem(const tap_session *session, unsigned long long *offset)
{
    return session == nullptr ? nullptr : tap_reader_problem(&session->reader, offset);
}

const char *tap_session_reason(const tap_session *session)
{
    return session == nullptr ? nullptr : session->reason;
}

int tap_session_wait_status(const tap_session *session, int *status)
{
    if (session == nullptr || status == nullptr)
        return fail_with(EINVAL);
    // The program is over, and not by an error record: the exit record has been handed out.
    bool program_over =
        std::atomic_ref<bool>(const_cast<tap_session *>(session)->program_over).load();
    if (program_over && !session->reader.ended_by_error)
        return tap_reader_wait_status(&session->reader, status);
    if (session->reader.ended_by_error)
        return fail_with(ESRCH);
    return fail_with(tap_reader_problem(&session->reader, nullptr) != nullptr ? EPROTO : EAGAIN);
}

ssize_t tap_session_send(tap_session *session, const void *bytes, std::size_t size)
{
    if (session == nullptr || (bytes == nullptr && size > 0))
        return fail_with(EINVAL);
    if (session->input_fd == -1 || session->input_ended)
        return fail_with(EBADF);
    if (size == 0)
        return 0;
    if (session->wrapped)
        return program_has_ended(session) ? fail_with(EPIPE)
                                          : send_input_records(session, bytes, size);
    // A terminal may be held open by others than the program, and then takes input that no
    // one will read: the program's end is its input's end, as on a pipe.
    if (session->terminal_fd != -1 && program_has_ended(session))
        return fail_with(EPIPE);
    ssize_t wrote = write_without_sigpipe(session->input_fd, bytes, size);
    if (wrote > 0)
        session->line_open = static_cast<const char *>(bytes)[wrote - 1] != '\n';
    return wrote;
}

// On a terminal the master stays open: closing it would hang up the job, and a shell behind
// the program that read the end must still be reached. End of input is the terminal's own
// end-of-file character instead, as often as it is asked for.
int tap_session_close_input(tap_session *session)
{
    if (session == nullptr)
        return fail_with(EINVAL);
    if (session->input_fd == -1 || session->end_queued || session->input_ended)
        return fail_with(EBADF);
    if (queue_size(&session->queue) > 0)
        return queue_end_of_input(session);
    if (session->wrapped)
        return end_far_input(session);
    if (session->terminal_fd == -1) {
        close_open(&session->input_fd);
        return 0;
    }
    return end_terminal_input(session->terminal_fd, &session->line_open);
}

int tap_session_resize(tap_session *session, int columns, int rows)
{
    if (session == nullptr || columns < 1 || columns > TERMINAL_SIDE_MAX || rows < 1 ||
        rows > TERMINAL_SIDE_MAX)
        return fail_with(EINVAL);
    if (session->wrapped) {
        if (!session->far_terminal)
            return fail_with(ENOTTY);
        control_command resize{};
        resize.kind = CONTROL_RESIZE;
        resize.columns = columns;
        resize.rows = rows;
        return send_control(session, &resize);
    }
    if (session->terminal_fd == -1)
        return fail_with(ENOTTY);
    return resize_terminal(session->terminal_fd, columns, rows);
}

namespace {

// tapline's exit status as waited for, or -1 with errno set.
[[nodiscard]] int wait_for_tapline(const tap_session *session)
{
    siginfo_t ended{};
    return wait_on_tapline(session, &ended, WEXITED) == -1 ? -1 : exit_status_of(&ended);
}

} // namespace

int wait_on_tapline(const tap_session *session, siginfo_t *ended, int options)
{
    bool by_descriptor = session->tapline_pidfd != -1;
    idtype_t which = by_descriptor ? static_cast<idtype_t>(P_PIDFD) : P_PID;
    id_t id = by_descriptor ? static_cast<id_t>(session->tapline_pidfd)
                            : static_cast<id_t>(session->tapline_pid);
    return wait_for_end(which, id, ended, options);
}

int tap_session_finish(tap_session *session)
{
    if (session == nullptr)
        return fail_with(EINVAL);
    if (session->in_callback)
        return fail_with(EBUSY);
    if (session->input_fd != session->terminal_fd)
        close_open(&session->input_fd);
    session->input_fd = -1;
    queue_clear(&session->queue);
    // A pending stop's kill reaches the terminal's foreground through the master: it is closed
    // after the kill then, and first otherwise.
    if (!session->stop_pending)
        close_open(&session->terminal_fd);
    close_open(&session->records_fd);
    close_open(&session->errors_fd);
    end_stop_before_finish(session);
    close_open(&session->terminal_fd);
    close_open(&session->wake_fd);
    close_open(&session->stop_timer_fd);
    continue_job(session);
    if (std::atomic_ref<bool>(session->kill_sent).load())
        best_effort(signal_tapline(session, SIGKILL));
    // A failed wait keeps its own errno through the closing and freeing.
    int status = wait_for_tapline(session);
    forget_program(session);
    close_open(&session->tapline_pidfd);
    std::free(session->errors);
    std::free(session->job_problem);
    std::free(session);
    return status;
}
