// A process's end as a status: its exit status, or 128 + the signal that ended it, as shells
// tell them apart.
#pragma once

#include <csignal>

constexpr int STATUS_SIGNAL_BASE = 128;

// From what waitid(2) says of the ended process.
inline int exit_status_of(const siginfo_t *info)
{
    return info->si_code == CLD_EXITED ? info->si_status : STATUS_SIGNAL_BASE + info->si_status;
}

// The bits that mark a core dump in a wait status, as waitpid(2) lays one out.
constexpr int WAIT_CORE_DUMPED = 0x80;
constexpr int WAIT_EXIT_SHIFT = 8;
constexpr int WAIT_EXIT_MASK = 0xFF;

// The status waitpid(2) would have given for the ended process, rebuilt from what waitid(2)
// says of it: exited with N, killed by N, or killed by N with a core dumped.
inline int wait_status_of(const siginfo_t *info)
{
    if (info->si_code == CLD_EXITED)
        return (info->si_status & WAIT_EXIT_MASK) << WAIT_EXIT_SHIFT;
    if (info->si_code == CLD_DUMPED)
        return info->si_status | WAIT_CORE_DUMPED;
    return info->si_status;
}
