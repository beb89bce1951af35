// bindtab: turns a key-map description on standard input into binding-table source text.
#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "bindtab/translator.h"

int main()
{
    // A reader that went away must show as a write error and status 254, not end the run
    // unreported by the signal.
    std::signal(SIGPIPE, SIG_IGN);

    int in = STDIN_FILENO;
    int out = STDOUT_FILENO;
    translation result;
    translate(fd_source(&in), fd_sink(&out), STDERR_FILENO, &result);
    if (close(STDOUT_FILENO) == -1 && result.write_errno == 0) {
        result.write_errno = errno;
        report_io_error(STDERR_FILENO, WRITE_ERROR, errno);
    }
    close(STDIN_FILENO);
    return translation_status(&result);
}
