// The wire form of each record, a read laid out as output records, and that the records
// leave whole: a lone one in one write, a batch cut short continued where it stopped.
#include "tapline/record_stream.h"
#include "tests/case_name.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

bytes start_bytes(long sender, long child_pid)
{
    port_record record{};
    int length = start_record(&record, sender, child_pid);
    const unsigned char *first = reinterpret_cast<const unsigned char *>(&record);
    return bytes(first, first + length);
}

bytes exit_bytes(long sender, int status)
{
    unsigned char record[EXIT_RECORD_BYTES];
    int length = exit_record(record, sender, status);
    return bytes(record, record + length);
}

TEST(TaplineRecordStream, FieldsAreLittleEndianLow16Bits)
{
    EXPECT_EQ(start_bytes(0x0A0A, 0x1234), (bytes{0x0A, 0x0A, 0x02, 0x00, 0x34, 0x12}));
    EXPECT_EQ(exit_bytes(0x0A0A, 10), (bytes{0x0A, 0x0A, 0xFF, 0xFF, 0x0A, 0x00}));
    // Linux process ids are wider than a field: only the low 16 bits travel.
    EXPECT_EQ(start_bytes(70000, 0x12345), (bytes{0x70, 0x11, 0x02, 0x00, 0x45, 0x23}));
    EXPECT_EQ(exit_bytes(1, 137), (bytes{0x01, 0x00, 0xFF, 0xFF, 0x89, 0x00}));
    EXPECT_EQ(exit_bytes(1, -1), (bytes{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(TaplineRecordStream, ErrorRecordCarriesTheMessageWithoutTerminator)
{
    port_record record{};
    const std::string message = "tapline: spawn failed.\n";
    ASSERT_EQ(error_record(&record, 0x0304, message.c_str()),
              RECORD_HEADER_BYTES + static_cast<int>(message.size()));
    EXPECT_EQ(record.sender[0], 0x04);
    EXPECT_EQ(record.count[0], message.size());
    EXPECT_EQ(record.count[1], 0x00);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record.data), message.size()), message);
}

// The area of a read holding `count` bytes of a pattern with a period that no read or record
// size divides.
std::unique_ptr<read_area> area_holding(int count)
{
    auto area = std::make_unique<read_area>();
    for (int i = 0; i < count; ++i)
        area->data[i] = static_cast<unsigned char>(i % 251);
    return area;
}

// What the records of a batch are on the wire: each header, then its slice of the data.
bytes batch_bytes(const output_batch &batch)
{
    bytes all;
    for (int i = 0; i < batch.part_count; ++i) {
        const auto *first = static_cast<const unsigned char *>(batch.parts[i].iov_base);
        all.insert(all.end(), first, first + batch.parts[i].iov_len);
    }
    return all;
}

// The records `sender` sends for the first `count` bytes of `area`, written out by hand.
bytes expected_records(const read_area &area, long sender, const std::vector<int> &sizes)
{
    bytes all;
    int at = 0;
    for (int size : sizes) {
        all.insert(all.end(), {static_cast<unsigned char>(sender & 0xFF),
                               static_cast<unsigned char>((sender >> 8) & 0xFF),
                               static_cast<unsigned char>(size & 0xFF),
                               static_cast<unsigned char>((size >> 8) & 0xFF)});
        all.insert(all.end(), area.data + at, area.data + at + size);
        at += size;
    }
    return all;
}

struct batch_case : named_case {
    int count;
    std::vector<int> sizes; // of the records, in order; none when no record may be sent
};

using TaplineOutputBatch = case_test<batch_case>;

// A read becomes consecutive records of 512 bytes, the last holding what is left, each with
// its own header; the first is the area's own header and data, in one piece.
TEST_P(TaplineOutputBatch, SplitsAReadIntoRecordsOfAtMostOneBlock)
{
    const batch_case &c = GetParam();
    std::unique_ptr<read_area> area =
        area_holding(c.count <= WHOLE_READ_BYTES ? c.count : WHOLE_READ_BYTES);
    output_batch batch{};
    int records = output_batch_of(&batch, area.get(), 0x0102, c.count);
    if (c.sizes.empty()) {
        EXPECT_EQ(records, -1);
        return;
    }
    ASSERT_EQ(records, static_cast<int>(c.sizes.size()));
    EXPECT_EQ(batch.part_count, 2 * records - 1);
    EXPECT_EQ(batch.parts[0].iov_base, static_cast<void *>(area.get()));
    EXPECT_EQ(batch_bytes(batch), expected_records(*area, 0x0102, c.sizes));
}

const batch_case batch_cases[] = {
    {"Empty", 0, {}},
    {"OneByte", 1, {1}},
    {"JustUnderABlock", 511, {511}},
    {"OneBlock", 512, {512}},
    {"JustOverABlock", 513, {512, 1}},
    {"ThreeBlocks", 1500, {512, 512, 476}},
    {"WholeRead", WHOLE_READ_BYTES, std::vector<int>(BATCH_RECORDS, 512)},
    {"PastTheArea", WHOLE_READ_BYTES + 1, {}},
};

INSTANTIATE_CASES(Counts, TaplineOutputBatch, batch_cases);

TEST(TaplineRecordStream, LoneBlockLeavesInOneWrite)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::unique_ptr<read_area> area = area_holding(PORT_BLOCK_SIZE);
    output_batch batch{};
    ASSERT_EQ(output_batch_of(&batch, area.get(), 5, PORT_BLOCK_SIZE), 1);
    bytes expected = batch_bytes(batch);
    ASSERT_EQ(write_batch(ends[1], &batch), 0);
    close(ends[1]);

    // One read returns what one write put into the pipe; a second finds the end.
    unsigned char got[2 * RECORD_MAX_BYTES];
    ASSERT_EQ(read(ends[0], got, sizeof got), RECORD_MAX_BYTES);
    EXPECT_EQ(read(ends[0], got, sizeof got), 0);
    close(ends[0]);
    EXPECT_EQ(bytes(got, got + RECORD_MAX_BYTES), expected);

    port_record record{};
    int length = start_record(&record, 5, 6);
    EXPECT_EQ(write_record(-1, &record, length), -1);
    ASSERT_EQ(output_batch_of(&batch, area.get(), 5, PORT_BLOCK_SIZE), 1);
    EXPECT_EQ(write_batch(-1, &batch), -1);
}

// A non-blocking socket with a small buffer, read a little at a time, takes a whole read's
// records in many short writes: each is continued where the last stopped, so the reader gets
// the records exactly as laid out, none cut in two.
TEST(TaplineRecordStream, BatchCutShortIsContinuedWhereItStopped)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    int small = 4096;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    std::unique_ptr<read_area> area = area_holding(WHOLE_READ_BYTES);
    output_batch batch{};
    ASSERT_EQ(output_batch_of(&batch, area.get(), 0x0A0B, WHOLE_READ_BYTES), BATCH_RECORDS);
    bytes expected = batch_bytes(batch);

    bytes got;
    std::thread reader([&got, fd = ends[0]] {
        unsigned char piece[700];
        ssize_t n;
        while ((n = read(fd, piece, sizeof piece)) > 0)
            got.insert(got.end(), piece, piece + n);
    });
    int written = write_batch(ends[1], &batch);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(got, expected);
}

} // namespace
