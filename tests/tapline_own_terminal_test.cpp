// The terminal tapline opens for the program itself: the window asked for, the library's
// modes, and output that reaches the master as the program wrote it.
#include "tapline/own_terminal.h"
#include "tests/case_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct window_case : named_case {
    int columns;
    int rows;
};

class TaplineOwnTerminal : public case_test<window_case> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(open_own_terminal(GetParam().columns, GetParam().rows, &terminal), 0)
            << std::strerror(errno);
    }
    void TearDown() override
    {
        close(terminal.master);
        close(terminal.other_side);
    }
    // Starts at -1 because gtest runs TearDown even after a fatal failure in SetUp: descriptors
    // never filled in then make close fail with EBADF instead of closing some other file.
    own_terminal terminal{-1, -1};
};

TEST_P(TaplineOwnTerminal, HasTheWindowAndTheModesOfTheLibrarysTerminals)
{
    winsize size{};
    ASSERT_EQ(ioctl(terminal.other_side, TIOCGWINSZ, &size), 0);
    EXPECT_EQ(size.ws_col, GetParam().columns);
    EXPECT_EQ(size.ws_row, GetParam().rows);

    termios modes{};
    ASSERT_EQ(tcgetattr(terminal.other_side, &modes), 0);
    EXPECT_EQ(modes.c_lflag & (ECHO | ECHOE | ECHOK | ECHONL), 0u);
    // Compared with the whole mask, since a test for non-zero would pass with just one of the two
    // set.
    EXPECT_EQ(modes.c_lflag & (ICANON | ISIG), static_cast<tcflag_t>(ICANON | ISIG));
    EXPECT_EQ(modes.c_oflag & ONLCR, 0u);
    EXPECT_EQ(modes.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_NE(modes.c_iflag & IUTF8, 0u);
    EXPECT_EQ(modes.c_cc[VEOF], 0x04);
    EXPECT_EQ(modes.c_cc[VINTR], 0x03);
    EXPECT_EQ(modes.c_cc[VQUIT], 0x1C);
    EXPECT_EQ(modes.c_cc[VSUSP], 0x1A);
    EXPECT_EQ(modes.c_cc[VERASE], 0x7F);

    // The last read of the next test relies on this flag: with nothing to read, a blocking master
    // would hang there instead of giving EAGAIN.
    EXPECT_NE(fcntl(terminal.master, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(terminal.master, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(terminal.other_side, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_P(TaplineOwnTerminal, CarriesLinesEachWayWithNoEchoOrCarriageReturn)
{
    // With ONLCR on, these 4 bytes would reach the master as the 5 bytes "out\r\n".
    ASSERT_EQ(write(terminal.other_side, "out\n", 4), 4);
    char got[16];
    ssize_t n = read(terminal.master, got, sizeof got);
    // A failed read gives -1, which as a string length would become a huge size; it counts as
    // empty output instead.
    EXPECT_EQ(std::string(got, n > 0 ? n : 0), "out\n");

    // The newline is needed: in ICANON mode the read on the other side waits for a complete line.
    ASSERT_EQ(write(terminal.master, "in\n", 3), 3);
    n = read(terminal.other_side, got, sizeof got);
    EXPECT_EQ(std::string(got, n > 0 ? n : 0), "in\n");
    // No echo came back: the master has nothing more to read.
    errno = 0;
    EXPECT_EQ(read(terminal.master, got, sizeof got), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// winsize holds each dimension in an unsigned short, so 65535 is the most it can carry; 65536
// would wrap to 0.
const window_case windows[] = {
    {"Usual", 80, 24},
    {"Smallest", 1, 1},
    {"Largest", 65535, 65535},
};

INSTANTIATE_CASES(Windows, TaplineOwnTerminal, windows);

} // namespace
