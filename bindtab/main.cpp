// bindtab: turns a key-map description on standard input into binding-table source text.
#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "bindtab/translator.h"

int main()
{
    // A reader that went away must show as a write error, not end the run unreported.
    std::signal(SIGPIPE, SIG_IGN);

    int in = STDIN_FILENO;
    int out = STDOUT_FILENO;
    int err = STDERR_FILENO;
    translation result;
    translate(fd_source(&in), fd_sink(&out), fd_sink(&err), &result);
    if (close(STDOUT_FILENO) == -1 && result.write_errno == 0) {
        result.write_errno = errno;
        report_io_error(fd_sink(&err), "write", errno);
    }
    close(STDIN_FILENO);
    return exit_status(&result);
}
