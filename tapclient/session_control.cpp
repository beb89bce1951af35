// A session across a wrapper: the library cannot reach tapline's process or the program's, so
// it speaks to tapline in-band, each call a control record on tapline's standard input. Every
// record is smaller than PIPE_BUF, so that a write of it to the pipe is whole or none, and a
// signal handler's record never cuts into another's.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "common/best_effort.h"
#include "protocol/control_wire.h"
#include "protocol/reason_line.h"
#include "tapclient/fail_with.h"
#include "tapclient/program_id.h"
#include "tapclient/session.h"

static_assert(CONTROL_RECORD_MAX <= PIPE_BUF, "a record is written whole to a pipe");

namespace {

// Written once each, so that the editor's own SIGPIPE is never raised.
int write_record(tap_session *session, const unsigned char *record, long length)
{
    ssize_t wrote =
        write_without_sigpipe(session->input_fd, record, static_cast<std::size_t>(length));
    if (wrote == length)
        return 0;
    // A pipe takes a record this small whole or not at all.
    return wrote == -1 ? -1 : fail_with(EAGAIN);
}

} // namespace

int send_control(tap_session *session, const control_command *command)
{
    if (session->input_fd == -1)
        return fail_with(ESRCH);
    unsigned char record[CONTROL_RECORD_MAX];
    long length = encode_control(command, record, sizeof record);
    return length == -1 ? -1 : write_record(session, record, length);
}

ssize_t send_input_records(tap_session *session, const void *bytes, std::size_t size)
{
    const auto *at = static_cast<const unsigned char *>(bytes);
    std::size_t taken = 0;
    while (taken < size) {
        control_command input{};
        input.kind = CONTROL_INPUT;
        input.data = at + taken;
        input.size = size - taken < CONTROL_INPUT_MAX ? size - taken : CONTROL_INPUT_MAX;
        if (send_control(session, &input) == -1) {
            if (taken > 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            return -1;
        }
        taken += input.size;
    }
    if (session->far_terminal)
        session->line_open = at[taken - 1] != '\n';
    return static_cast<ssize_t>(taken);
}

int signal_far(tap_session *session, int signal_number)
{
    if (session->stream_over || program_has_ended(session))
        return fail_with(ESRCH);
    // 0 only asks whether the job's side of the link is there.
    if (signal_number == 0)
        return signal_tapline(session, 0);
    control_command signal{};
    signal.kind = CONTROL_SIGNAL;
    signal.value = signal_number;
    int sent = send_control(session, &signal);
    if (signal_number != SIGKILL)
        return sent;
    // The wrapper killed now could drop the record it has not passed on yet: it goes at the
    // finish, or now when the record could not be sent, and the far tapline hangs the job up
    // as it does when its link is lost.
    if (sent == 0) {
        std::atomic_ref<bool>(session->kill_sent).store(true);
        return 0;
    }
    int error = errno;
    if (signal_tapline(session, SIGKILL) == 0)
        return 0;
    errno = error;
    return -1;
}

int end_far_input(tap_session *session)
{
    control_command end{};
    end.kind = CONTROL_END_INPUT;
    if (send_control(session, &end) == -1)
        return -1;
    session->line_open = false;
    // On a terminal the far tapline keeps the input: the end is a key, and more may follow.
    if (!session->far_terminal)
        session->input_ended = true;
    return 0;
}
