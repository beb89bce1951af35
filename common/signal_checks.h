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
