// What tapline and tapdump ask of a signal before they act on it for their child.
#pragma once

#include <csignal>

// Whether this process was started with `signal_number` ignored, as nohup or a background
// job starts it: such a signal is not the program's to catch or pass on.
inline bool started_ignoring(int signal_number)
{
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

// Whether a caught signal was sent by a process (kill, sigqueue, tgkill) rather than by the
// kernel to a whole process group, as a terminal sends its interrupt or hang-up: the child is
// in that group and has the signal already.
inline bool sent_by_a_process(const siginfo_t *info)
{
    return info == nullptr || info->si_code <= 0;
}
