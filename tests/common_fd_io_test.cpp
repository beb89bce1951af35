// The shared descriptor I/O on the descriptors a parent may hand over: non-blocking pipes and
// sockets whose reader is slow, and a message longer than any pipe holds at once.
#include "common/diag.h"
#include "common/fd_io.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The two ends of a one-way byte stream. Nothing closes them automatically, so each test closes
// both, and closing the write end is what lets the reader see end of file.
struct channel {
    int read = -1;
    int write = -1;
};

// Both ends non-blocking, as pipe2(O_NONBLOCK) and a non-blocking socketpair make them.
channel non_blocking_pipe()
{
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    return {ends[0], ends[1]};
}

// A socketpair carries bytes both ways, but the tests use it in one direction only, so that it
// fits wherever a pipe does.
channel non_blocking_socketpair()
{
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    return {ends[0], ends[1]};
}

// Letters from 'a' to 'w' repeating every 23 bytes. Since 23 does not divide any power of two, a
// lost or repeated block shows: dropping 4096 bytes moves the letters after it by 2.
std::string numbered_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

// Reads everything until end of file, a little at a time and with pauses, so the writer
// meets a full channel again and again.
std::string read_slowly(int fd)
{
    std::string got;
    char buffer[700];
    // Made once before the loop, so the time limit covers the whole reading and not each wait.
    test_deadline deadline;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // Zero means time ran out. A closed write end also wakes the poll, and read_some then
        // returns 0.
        if (poll(&ready, 1, deadline.milliseconds_left()) == 0) {
            ADD_FAILURE() << "no end of input within " << deadline.seconds << " s";
            return got;
        }
        ssize_t n = read_some(fd, buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.append(buffer, static_cast<std::size_t>(n));
        // At most 700 bytes per millisecond, so 300000 bytes take at least 429 rounds and the
        // writer stays well ahead of the reader.
        sleep_ms(1);
    }
}

// A maker rather than a ready channel, so every test gets a fresh pair and opens no descriptors
// before it runs.
struct channel_case : named_case {
    channel (*make)();
};

using CommonWriteAll = case_test<channel_case>;

TEST_P(CommonWriteAll, EveryByteArrivesInOrderThroughAFullNonBlockingChannel)
{
    channel ends = GetParam().make();
    const std::string sent = numbered_bytes(300000);
    std::string received;
    // The reader must be running before the write: the data is larger than the channel holds, and
    // write_all would wait for room that nobody makes.
    std::thread reader([&] { received = read_slowly(ends.read); });
    EXPECT_EQ(write_all(ends.write, sent.data(), sent.size()), 0);
    // Closed before the join, because the reader returns only at end of file.
    close(ends.write);
    reader.join();
    close(ends.read);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST_P(CommonWriteAll, WritevSendsEveryPartWholeAndInOrder)
{
    channel ends = GetParam().make();
    // A single byte between two large parts, so that a partial write can stop inside a part or at
    // its edge. The dash is not among the letters of the others, so it shows if it is misplaced.
    std::string parts_text[3] = {numbered_bytes(70001), "-", numbered_bytes(130003)};
    iovec parts[3];
    for (int i = 0; i < 3; ++i)
        parts[i] = {parts_text[i].data(), parts_text[i].size()};
    std::string received;
    std::thread reader([&] { received = read_slowly(ends.read); });
    EXPECT_EQ(writev_all(ends.write, parts, 3), 0);
    close(ends.write);
    reader.join();
    close(ends.read);
    EXPECT_TRUE(received == parts_text[0] + parts_text[1] + parts_text[2]);
}

const channel_case channel_cases[] = {
    {"NonBlockingPipe", non_blocking_pipe},
    {"NonBlockingSocketpair", non_blocking_socketpair},
};

INSTANTIATE_CASES(Channels, CommonWriteAll, channel_cases);

// O_NONBLOCK belongs to the open file description, which other processes may share, so switching
// it off for a blocking write would change their end as well.
TEST(CommonWriteAll, LeavesTheChannelsFlagsAsTheyWere)
{
    channel ends = non_blocking_pipe();
    int before = fcntl(ends.write, F_GETFL);
    EXPECT_EQ(write_all(ends.write, "x", 1), 0);
    EXPECT_EQ(fcntl(ends.write, F_GETFL), before);
    close(ends.read);
    close(ends.write);
}

TEST(CommonWriteAll, AReaderGoneIsAnErrorNotAWait)
{
    // With the default action, SIGPIPE would end the test program before write_all could return
    // EPIPE. The signal stays ignored for the tests that run later in the same process.
    signal(SIGPIPE, SIG_IGN);
    channel ends = non_blocking_pipe();
    close(ends.read);
    errno = 0;
    EXPECT_EQ(write_all(ends.write, "lost", 4), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends.write);
}

TEST(CommonReadSome, WaitsOnAnEmptyNonBlockingChannelInsteadOfFailing)
{
    channel ends = non_blocking_pipe();
    std::thread writer([&] {
        // The pause lets the read start on an empty pipe, where a bare non-blocking read would
        // fail with EAGAIN.
        sleep_ms(50);
        EXPECT_EQ(write_all(ends.write, "late", 4), 0);
    });
    char buffer[16];
    ssize_t got = read_some(ends.read, buffer, sizeof buffer);
    // Joined before the first ASSERT, since returning with a joinable std::thread would terminate
    // the program.
    writer.join();
    ASSERT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "late");
    close(ends.write);
    // With the writer closed and the pipe drained, the answer is 0 for end of file, not another
    // wait.
    EXPECT_EQ(read_some(ends.read, buffer, sizeof buffer), 0);
    close(ends.read);
}

TEST(CommonDiag, AMessageOfAnyLengthArrivesWholeWithItsParts)
{
    channel ends = non_blocking_pipe();
    const std::string long_argument = "--" + numbered_bytes(200000);
    std::string received;
    std::thread reader([&] { received = read_slowly(ends.read); });
    EXPECT_EQ(write_diag(ends.write, "tapdump", "unknown option", long_argument.c_str()), 0);
    // A null argument leaves out the second colon and the text after it, and the message still
    // ends in a newline.
    EXPECT_EQ(write_diag(ends.write, "tapline", "spawn failed.", nullptr), 0);
    close(ends.write);
    reader.join();
    close(ends.read);
    EXPECT_TRUE(received ==
                "tapdump: unknown option: " + long_argument + "\ntapline: spawn failed.\n");
}

} // namespace
