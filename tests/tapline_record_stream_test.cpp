// The wire form of each record, and that a record leaves in one piece.
#include "tapline/record_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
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

TEST(TaplineRecordStream, OutputRecordCountStaysWithinOneBlock)
{
    port_record record{};
    start_record(&record, 0x0102, 7);
    EXPECT_EQ(output_record(&record, 0), -1);
    EXPECT_EQ(output_record(&record, PORT_BLOCK_SIZE + 1), -1);
    EXPECT_EQ(output_record(&record, 1), RECORD_HEADER_BYTES + 1);
    ASSERT_EQ(output_record(&record, PORT_BLOCK_SIZE), RECORD_HEADER_BYTES + PORT_BLOCK_SIZE);
    EXPECT_EQ(record.count[0], 0x00);
    EXPECT_EQ(record.count[1], 0x02);
    // The sender set by the start record carries over to the output records.
    EXPECT_EQ(record.sender[0], 0x02);
    EXPECT_EQ(record.sender[1], 0x01);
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

TEST(TaplineRecordStream, WriteRecordSendsTheWholeRecordInOneWrite)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    port_record record{};
    start_record(&record, 5, 6);
    for (int i = 0; i < PORT_BLOCK_SIZE; ++i)
        record.data[i] = static_cast<unsigned char>(i);
    int length = output_record(&record, PORT_BLOCK_SIZE);
    ASSERT_EQ(write_record(ends[1], &record, length), 0);
    close(ends[1]);

    // One read returns what one write put into the pipe; a second finds the end.
    unsigned char got[2 * sizeof record];
    ASSERT_EQ(read(ends[0], got, sizeof got), length);
    EXPECT_EQ(read(ends[0], got, sizeof got), 0);
    close(ends[0]);
    EXPECT_EQ(bytes(got, got + length), bytes(reinterpret_cast<unsigned char *>(&record),
                                              reinterpret_cast<unsigned char *>(&record) + length));
    EXPECT_EQ(write_record(-1, &record, length), -1);
}

} // namespace
