#include "common/signal_forwarder.h"

#include <cerrno>
#include <pthread.h>

#include "common/best_effort.h"

namespace {

sigset_t caught;
// Set before any handler is installed, and never again.
void (*pass_on)(int signal_number) = nullptr;

void forward(int signal_number)
{
    int saved = errno;
    pass_on(signal_number);
    errno = saved;
}

} // namespace

bool started_ignoring(int signal_number)
{
    struct sigaction current {};
    best_effort(sigaction(signal_number, nullptr, &current));
    return current.sa_handler == SIG_IGN;
}

int forward_signals(const int *signals, int count, void (*pass)(int signal_number))
{
    pass_on = pass;
    sigemptyset(&caught);
    for (int i = 0; i < count; ++i) {
        if (!started_ignoring(signals[i]))
            sigaddset(&caught, signals[i]);
    }
    // Blocked before the handler is set: a signal that comes before there is anyone to pass
    // it to waits for them.
    int failed = pthread_sigmask(SIG_BLOCK, &caught, nullptr);
    if (failed != 0) {
        errno = failed;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = forward;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < count; ++i) {
        if (sigismember(&caught, signals[i]) == 1 && sigaction(signals[i], &action, nullptr) == -1)
            return -1;
    }
    return 0;
}

const sigset_t *forwarded_signals()
{
    return &caught;
}

void start_forwarding()
{
    best_effort(pthread_sigmask(SIG_UNBLOCK, &caught, nullptr));
}

void hold_forwarding()
{
    best_effort(pthread_sigmask(SIG_BLOCK, &caught, nullptr));
}
