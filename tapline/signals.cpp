#include "tapline/signals.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>

#include "common/signal_checks.h"

namespace {

constexpr int PASSED_ON[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};

// The child's id while signals may go to it: from its start until just before its reap.
std::atomic<pid_t> signalled_child{0};
// The passed-on signals tapline was not started ignoring.
sigset_t passed_on;

// The child leads a session and a process group of its own, which nothing outside reaches:
// whoever sent the signal, and however, this is the one copy that the whole job gets.
void pass_on(int signal_number)
{
    int saved_errno = errno;
    pid_t child = signalled_child.load();
    if (child > 0)
        kill(-child, signal_number);
    errno = saved_errno;
}

void set_handler(int signal_number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

} // namespace

void take_signals(start_signals *child)
{
    pthread_sigmask(SIG_SETMASK, nullptr, &child->mask);
    sigemptyset(&child->reset);
    sigemptyset(&passed_on);
    for (int signal_number : PASSED_ON) {
        if (!started_ignoring(signal_number))
            sigaddset(&passed_on, signal_number);
    }
    // Blocked before the handler is set: a signal that comes before the child waits for it.
    pthread_sigmask(SIG_BLOCK, &passed_on, nullptr);
    for (int signal_number : PASSED_ON) {
        if (sigismember(&passed_on, signal_number) == 1) {
            set_handler(signal_number, pass_on);
            // A copy that reached the child while it was still in tapline's group is dropped
            // there: this one is passed on.
            sigaddset(&child->reset, signal_number);
        }
    }
    if (!started_ignoring(SIGPIPE))
        sigaddset(&child->reset, SIGPIPE);
    set_handler(SIGPIPE, SIG_IGN);
    // An ignored SIGCHLD has the kernel reap the child unseen; the child itself gets it
    // ignored again, as tapline was started.
    child->child_exits_ignored = started_ignoring(SIGCHLD);
    set_handler(SIGCHLD, SIG_DFL);
}

void pass_signals_to(pid_t child)
{
    signalled_child.store(child);
    pthread_sigmask(SIG_UNBLOCK, &passed_on, nullptr);
}

void stop_passing_signals()
{
    pthread_sigmask(SIG_BLOCK, &passed_on, nullptr);
    signalled_child.store(0);
}

void hang_up_child()
{
    pid_t child = signalled_child.exchange(0);
    if (child > 0)
        kill(-child, SIGHUP);
}
