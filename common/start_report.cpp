/*
 * Passes one errno through a descriptor as the raw bytes of an int.
 */
#include "common/start_report.h"

#include <cerrno>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/fd_io.h"

void report_start_failure(int report_fd, int status)
{
    int reason = errno;
    best_effort(write_all(report_fd, &reason, sizeof reason));
    _exit(status);
}

int read_start_report(int report_fd, int *reason)
{
    ssize_t got = read_some(report_fd, reason, sizeof *reason);
    if (got == -1)
        return -1;
    // End of input, or fewer bytes than an int, counts as no failure.
    return got == static_cast<ssize_t>(sizeof *reason) ? 1 : 0;
}
