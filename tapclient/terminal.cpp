#include "tapclient/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "common/descriptor.h"

namespace {

constexpr cc_t control(char key)
{
    return static_cast<cc_t>(key & 0x1F);
}
constexpr cc_t DELETE = 0x7F;

// On Linux the modes set through the master are those of the pair.
[[nodiscard]] int set_modes(int master)
{
    termios modes{};
    if (tcgetattr(master, &modes) == -1)
        return -1;
    // Lines end in LF as from a pipe, so no carriage return is blanked into a trailing space;
    // the editor shows what it sends itself.
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    modes.c_lflag |= ICANON | ISIG;
    modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    // A byte 0x13 among the input would otherwise freeze all output until a 0x11.
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    modes.c_iflag |= IUTF8;
    modes.c_cc[VEOF] = control('D');
    modes.c_cc[VINTR] = control('C');
    modes.c_cc[VQUIT] = control('\\');
    modes.c_cc[VSUSP] = control('Z');
    modes.c_cc[VERASE] = DELETE;
    return tcsetattr(master, TCSANOW, &modes);
}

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

int resize_terminal(int master, int columns, int rows)
{
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    return ioctl(master, TIOCSWINSZ, &size);
}

int open_terminal(int columns, int rows)
{
    fd_owner master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.fd == -1)
        return -1;
    int flags = fcntl(master.fd, F_GETFL);
    if (grantpt(master.fd) == -1 || unlockpt(master.fd) == -1 || set_modes(master.fd) == -1 ||
        resize_terminal(master.fd, columns, rows) == -1 || flags == -1 ||
        fcntl(master.fd, F_SETFL, flags | O_NONBLOCK) == -1)
        return -1;
    return master.release();
}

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
