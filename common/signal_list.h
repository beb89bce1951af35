// The signals a program may set for another it starts.
#pragma once

#include <csignal>

// Every signal but SIGKILL and SIGSTOP, which nothing can catch, and the numbers between the
// last standard signal and SIGRTMIN, which belong to the C library and which it lets no
// program set.
inline bool program_may_set(int signal_number)
{
    return signal_number > 0 && signal_number < NSIG && signal_number != SIGKILL &&
           signal_number != SIGSTOP && (signal_number <= SIGSYS || signal_number >= SIGRTMIN);
}
