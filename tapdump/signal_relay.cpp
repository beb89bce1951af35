#include "tapdump/signal_relay.h"

#include <atomic>
#include <cerrno>

#include "common/signal_checks.h"

namespace {

constexpr int PASSED_ON[] = {SIGINT, SIGTERM, SIGHUP};

// The session signals go to, or nullptr while there is none. The handler reads it, so it is
// set and cleared atomically, with no lock the handler could find taken.
std::atomic<tap_session *> signalled_session{nullptr};
static_assert(std::atomic<tap_session *>::is_always_lock_free);

// The passed-on signals tapdump was not started ignoring.
sigset_t caught;

// tap_session_signal is safe in a handler. Whoever sent the signal, the terminal included,
// this is the one copy the job gets: tapline and the program are in groups of their own.
void pass_on(int signal_number)
{
    int saved = errno;
    tap_session *session = signalled_session.load();
    if (session != nullptr)
        tap_session_signal(session, signal_number);
    errno = saved;
}

} // namespace

int catch_signals()
{
    sigemptyset(&caught);
    for (int signal_number : PASSED_ON) {
        if (!started_ignoring(signal_number))
            sigaddset(&caught, signal_number);
    }
    // Held back before the handler is set: a signal that comes before the session waits for it.
    if (sigprocmask(SIG_BLOCK, &caught, nullptr) == -1)
        return -1;
    struct sigaction action = {};
    action.sa_handler = pass_on;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : PASSED_ON) {
        if (sigismember(&caught, signal_number) == 1 && sigaction(signal_number, &action, nullptr) == -1)
            return -1;
    }
    return 0;
}

void pass_signals_to(tap_session *session)
{
    signalled_session.store(session);
    release_signals();
}

void stop_passing_signals()
{
    signalled_session.store(nullptr);
}

void release_signals()
{
    sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}
