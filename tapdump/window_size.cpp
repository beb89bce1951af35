/*
 * Asks the kernel for the size on each call, caching nothing.
 */
#include "tapdump/window_size.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr window_size USUAL_SIZE = {80, 24};

} // namespace

window_size own_window_size()
{
    winsize size{};
    // The call can succeed yet give zeros when no size was set.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == -1 || size.ws_col == 0 || size.ws_row == 0)
        return USUAL_SIZE;
    return {size.ws_col, size.ws_row};
}
