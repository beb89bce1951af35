// Signals for tapline, held until it can pass them on. Lock-free throughout, and each path
// a few system calls at most, so a signal handler may signal a session.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
// This header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include "tapclient/misuse.h"
#include "tapclient/session.h"
#include "tapclient/tapclient.h"

namespace {

constexpr int HELD_SIGNALS = 64; // the kernel's signal numbers, 1 to 64, one bit each
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic_ref<int>::is_always_lock_free);

// Through the process descriptor a signal reaches tapline or fails with ESRCH, never a
// process that took its id after someone else reaped it.
int signal_server(const tap_session *session, int signal_number)
{
    if (session->server_pidfd != -1)
        return pidfd_send_signal(session->server_pidfd, signal_number, nullptr, 0);
    return kill(session->server_pid, signal_number);
}

// Sends (or drops) what is held. Both the pump and tap_session_signal take the held set
// whole, so each signal held goes once, whichever of them comes second.
int send_held_signals(tap_session *session)
{
    std::uint64_t held = std::atomic_ref<std::uint64_t>(session->held_signals).exchange(0);
    int phase = std::atomic_ref<int>(session->signal_phase).load();
    int result = 0;
    for (int signal_number = 1; held != 0 && phase == SIGNALS_SENT; ++signal_number) {
        std::uint64_t bit = std::uint64_t{1} << (signal_number - 1);
        if ((held & bit) == 0)
            continue;
        held &= ~bit;
        if (signal_server(session, signal_number) == -1 && result == 0)
            result = -1;
    }
    return result;
}

} // namespace

void release_held_signals(tap_session *session, signal_phase phase)
{
    std::atomic_ref<int>(session->signal_phase).store(phase);
    send_held_signals(session);
}

int tap_session_signal(tap_session *session, int signal_number)
{
    if (session == nullptr)
        return misuse(EINVAL);
    // SIGKILL ends tapline at once, wherever it is; 0 only asks whether it is there.
    int phase = std::atomic_ref<int>(session->signal_phase).load();
    if (phase == SIGNALS_SENT || signal_number == SIGKILL || signal_number == 0)
        return signal_server(session, signal_number);
    if (signal_number < 1 || signal_number > HELD_SIGNALS)
        return misuse(EINVAL);
    std::atomic_ref<std::uint64_t>(session->held_signals)
        .fetch_or(std::uint64_t{1} << (signal_number - 1));
    // The start record may have come meanwhile; then what is held goes now.
    if (std::atomic_ref<int>(session->signal_phase).load() != SIGNALS_HELD)
        return send_held_signals(session);
    return 0;
}
