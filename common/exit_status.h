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
