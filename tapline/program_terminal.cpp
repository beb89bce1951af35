#include "tapline/program_terminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr std::size_t TERMINAL_NAME_MAX = 64; // "/dev/pts/" and a number, with room

} // namespace

int open_program_terminal(int master)
{
    // Only a master has a number to give.
    int number = 0;
    if (ioctl(master, TIOCGPTN, &number) == -1) {
        errno = ENOTTY;
        return -1;
    }
    // Straight from the master, with no path to look up in a /dev/pts that may be another's.
    int other_side = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (other_side != -1 || (errno != EINVAL && errno != ENOTTY))
        return other_side;
    char name[TERMINAL_NAME_MAX];
    int failed = ptsname_r(master, name, sizeof name);
    if (failed != 0) {
        errno = failed;
        return -1;
    }
    return open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}
