// What an editor asks of a session's terminal: who is in its foreground, and its name.
#include <atomic>
#include <cerrno>
#include <unistd.h>

#include "tapclient/fail_with.h"
#include "tapclient/session.h"
#include "tapclient/tapclient.h"

pid_t tap_session_foreground_id(const tap_session *session)
{
    if (session == nullptr)
        return fail_with(EINVAL);
    // The far terminal is not this machine's: its groups mean nothing here.
    if (session->far_terminal)
        return fail_with(ENOTSUP);
    if (session->terminal_fd == -1)
        return fail_with(ENOTTY);
    int phase = std::atomic_ref<int>(const_cast<tap_session *>(session)->signal_phase).load();
    if (session->stream_over || phase == SIGNALS_DROPPED)
        return fail_with(ESRCH);
    // Once the program, the terminal's session leader, has ended, the terminal has no
    // foreground group any more.
    pid_t group = tcgetpgrp(session->terminal_fd);
    if (group <= 0)
        return fail_with(ESRCH);
    return group;
}

const char *tap_session_terminal_name(const tap_session *session)
{
    if (session == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (session->far_terminal) {
        errno = ENOTSUP;
        return nullptr;
    }
    if (session->terminal_fd == -1 || session->terminal_name[0] == '\0') {
        errno = ENOTTY;
        return nullptr;
    }
    return session->terminal_name;
}
