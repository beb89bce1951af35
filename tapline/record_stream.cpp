#include "record_stream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

port_record record_buffer;

namespace {

constexpr int START_RECORD_COUNT = 2;
constexpr int EXIT_RECORD_COUNT = -1;

void put_field(unsigned char field[2], long value)
{
    // Process ids and statuses are wider than the field: it keeps their low 16 bits.
    field[0] = static_cast<unsigned char>(value & 0xFF);
    field[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

} // namespace

int start_record(port_record &record, long sender, long child_pid)
{
    put_field(record.sender, sender);
    put_field(record.count, START_RECORD_COUNT);
    put_field(record.data, child_pid);
    return RECORD_HEADER_BYTES + START_RECORD_COUNT;
}

int output_record(port_record &record, int count)
{
    // A count of 0 would read as an empty block; the editor never gets one.
    if (count < 1 || count > PORT_BLOCK_SIZE)
        return -1;
    put_field(record.count, count);
    return RECORD_HEADER_BYTES + count;
}

int error_record(port_record &record, long sender, const char *message)
{
    size_t length = strnlen(message, PORT_BLOCK_SIZE);
    put_field(record.sender, sender);
    put_field(record.count, static_cast<long>(length));
    memcpy(record.data, message, length);
    return RECORD_HEADER_BYTES + static_cast<int>(length);
}

int exit_record(unsigned char record[EXIT_RECORD_BYTES], long sender, int status)
{
    put_field(record, sender);
    put_field(record + 2, EXIT_RECORD_COUNT);
    put_field(record + 4, status);
    return EXIT_RECORD_BYTES;
}

int write_record(int fd, const void *record, int length)
{
    ssize_t written;
    do
        written = write(fd, record, static_cast<size_t>(length));
    while (written == -1 && errno == EINTR);
    return written == length ? 0 : -1;
}
