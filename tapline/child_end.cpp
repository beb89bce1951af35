#include "tapline/child_end.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/exit_status.h"
#include "common/fd_io.h"
#include "common/process_end.h"
#include "tapline/monotonic_ms.h"
#include "tapline/program.h"

namespace {

// How often a wait with nothing to poll looks at the child again.
constexpr int UNWATCHED_LOOK_MS = 5;
} // namespace

void drain_signals(int fd)
{
    signalfd_siginfo taken[4];
    while (read(fd, taken, sizeof taken) > 0) {
    }
}

sigset_t child_end_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    return set;
}

void hold_child_end_signals()
{
    sigset_t set = child_end_signals();
    best_effort(sigprocmask(SIG_BLOCK, &set, nullptr));
}

void watch_child_end(child_end *end, pid_t pid, int pidfd)
{
    end->pid = pid;
    end->fd = pidfd;
    end->by_signal = false;
    if (pidfd != -1)
        return;
    sigset_t child_exits = child_end_signals();
    end->fd = signalfd(-1, &child_exits, SFD_NONBLOCK | SFD_CLOEXEC);
    end->by_signal = end->fd != -1;
}

int child_has_ended(const child_end *end, int *status, int *wait_status)
{
    if (end->by_signal)
        drain_signals(end->fd);
    siginfo_t info{};
    int result =
        wait_for_end(P_PID, static_cast<id_t>(end->pid), &info, WEXITED | WNOWAIT | WNOHANG);
    if (result == 0 && info.si_pid == 0)
        return 0;
    *status = result == 0 ? exit_status_of(&info) : STATUS_WAIT_FAILED;
    if (wait_status != nullptr)
        *wait_status = result == 0 ? wait_status_of(&info) : NO_WAIT_STATUS;
    return 1;
}

void await_child_end(const child_end *end, int ms)
{
    long until = monotonic_ms() + ms;
    int status = 0;
    for (;;) {
        if (child_has_ended(end, &status, nullptr) == 1)
            return;
        long left = until - monotonic_ms();
        if (left <= 0)
            return;
        if (end->fd == -1) {
            sleep_ms(left < UNWATCHED_LOOK_MS ? static_cast<int>(left) : UNWATCHED_LOOK_MS);
            continue;
        }
        pollfd watched{end->fd, POLLIN, 0};
        best_effort(poll(&watched, 1, static_cast<int>(left)));
    }
}
