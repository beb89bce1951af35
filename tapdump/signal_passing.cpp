#include "tapdump/signal_passing.h"

#include <atomic>
#include <unistd.h>

#include "common/signal_forwarder.h"
#include "tapdump/stop_on_interrupt.h"
#include "tapdump/window_size.h"

namespace {

constexpr int PASSED_ON[] = {SIGHUP,  SIGINT,  SIGQUIT,  SIGTERM, SIGUSR1,
                             SIGUSR2, SIGCONT, SIGWINCH, SIGTSTP};
constexpr int PASSED_ON_COUNT = sizeof PASSED_ON / sizeof PASSED_ON[0];

// The session signals go to, or nullptr while there is none. The handler reads it, so it is
// set and cleared atomically, with no lock the handler could find taken.
std::atomic<tap_session *> signalled_session{nullptr};
static_assert(std::atomic<tap_session *>::is_always_lock_free);
std::atomic<bool> follows_window{false};

// tap_session_signal is safe in a handler. Whoever sent the signal, the terminal included,
// this is the one copy the job gets: tapline and the program are in groups of their own.
// The program's group has no terminal, where the kernel drops SIGTSTP: the job is stopped
// with SIGSTOP, and then tapdump, so that the shell sees its job stop. The SIGCONT of `fg`
// or `bg` then comes here and goes on to the job.
void pass_on(int signal_number)
{
    tap_session *session = signalled_session.load();
    if (session == nullptr || interrupt_taken(signal_number))
        return;
    // A job on a terminal of its own follows tapdump's window: the kernel tells it.
    if (signal_number == SIGWINCH && follows_window.load()) {
        window_size size = own_window_size();
        tap_session_resize(session, size.columns, size.rows);
        return;
    }
    if (signal_number != SIGTSTP) {
        tap_session_signal(session, signal_number);
        return;
    }
    tap_session_signal(session, SIGSTOP);
    kill(getpid(), SIGSTOP);
}

} // namespace

int catch_signals()
{
    return forward_signals(PASSED_ON, PASSED_ON_COUNT, pass_on);
}

void pass_signals_to(tap_session *session, bool on_terminal)
{
    follows_window.store(on_terminal);
    signalled_session.store(session);
    start_forwarding();
}

void stop_passing_signals()
{
    signalled_session.store(nullptr);
}

void release_signals()
{
    start_forwarding();
}
