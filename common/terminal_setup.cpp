#include "common/terminal_setup.h"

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
