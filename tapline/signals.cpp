#include "tapline/signals.h"

#include <atomic>

#include "common/best_effort.h"
#include "common/signal_forwarder.h"
#include "protocol/passed_signals.h"
#include "tapline/child_end.h"

namespace {

// The child's id while signals may go to it: from its start until just before its reap.
// File-local rather than handed down: a signal handler is given nothing but the signal, and
// a hang-up comes from a failed send anywhere in tapline.
std::atomic<pid_t> signalled_child{0};
const child_end *watched_end = nullptr;

// The child leads a session and a process group of its own, which nothing outside reaches:
// whoever sent the signal, and however, this is the one copy that the whole job gets.
void pass_on(int signal_number)
{
    pid_t child = signalled_child.load();
    if (child > 0)
        best_effort(kill(-child, signal_number));
}

void set_disposition(int signal_number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Only SIGPIPE and SIGCHLD are set here, which every kernel lets a process set.
    best_effort(sigaction(signal_number, &action, nullptr));
}

} // namespace

start_signals take_signals()
{
    start_signals child;
    // Only read, which cannot fail; tapline has one thread.
    best_effort(sigprocmask(SIG_SETMASK, nullptr, &child.mask));
    best_effort(forward_signals(PASSED_ON_SIGNALS, PASSED_ON_COUNT, pass_on));
    // A copy that reached the child while it was still in tapline's group is dropped there:
    // the one tapline caught is passed on.
    child.reset = *forwarded_signals();
    if (!started_ignoring(SIGPIPE))
        sigaddset(&child.reset, SIGPIPE);
    set_disposition(SIGPIPE, SIG_IGN);
    // An ignored SIGCHLD has the kernel reap the child unseen; the child itself gets it
    // ignored again, as tapline was started.
    child.child_exits_ignored = started_ignoring(SIGCHLD);
    set_disposition(SIGCHLD, SIG_DFL);
    return child;
}

void pass_signals_to(const child_end *end)
{
    watched_end = end;
    signalled_child.store(end->pid);
    start_forwarding();
}

void stop_passing_signals()
{
    hold_forwarding();
    signalled_child.store(0);
}

void hang_up_child()
{
    pid_t child = signalled_child.exchange(0);
    if (child <= 0)
        return;
    best_effort(kill(-child, SIGHUP));
    // The kernel kills the child as soon as tapline ends: its handler gets the time to run,
    // and a shell the time to hang up its own jobs.
    await_child_end(watched_end, HANG_UP_GRACE_MS);
}
