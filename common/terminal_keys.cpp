#include "common/terminal_keys.h"

#include <cerrno>
#include <csignal>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

[[nodiscard]] int write_key(int master, cc_t key)
{
    ssize_t wrote;
    do
        wrote = write(master, &key, 1);
    while (wrote == -1 && errno == EINTR);
    if (wrote == 0)
        errno = EAGAIN;
    return wrote == 1 ? 0 : -1;
}

} // namespace

int end_terminal_input(int master, bool *line_open)
{
    termios modes{};
    if (tcgetattr(master, &modes) == -1)
        return -1;
    // One at a time: a terminal with room for one alone takes the first, which is then not
    // sent again, so that a program reading on after its end of file finds no second one.
    if (*line_open) {
        if (write_key(master, modes.c_cc[VEOF]) == -1)
            return -1;
        *line_open = false;
    }
    return write_key(master, modes.c_cc[VEOF]);
}

int foreground_group(int master)
{
    pid_t group = tcgetpgrp(master);
    return group > 0 ? group : -1;
}

int signal_foreground(int master, int signal_number)
{
    if (signal_number != SIGINT && signal_number != SIGQUIT && signal_number != SIGTSTP) {
        errno = EINVAL;
        return -1;
    }
    // The kernel finds the foreground group and signals it in one step, so a group that has
    // just left the foreground, or gone, is never signalled by a number taken before.
    return ioctl(master, TIOCSIG, signal_number);
}
