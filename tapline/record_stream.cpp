#include "tapline/record_stream.h"

#include <cstring>

#include "common/fd_io.h"

port_record record_buffer;

int start_record(port_record *record, long sender, long child_pid)
{
    put_field(record->sender, sender);
    put_field(record->count, START_RECORD_COUNT);
    put_field(record->data, child_pid);
    return RECORD_HEADER_BYTES + START_RECORD_COUNT;
}

int output_record(port_record *record, int count)
{
    // A count of 0 would read as an empty block; the editor never gets one.
    if (count < 1 || count > PORT_BLOCK_SIZE)
        return -1;
    put_field(record->count, count);
    return RECORD_HEADER_BYTES + count;
}

int error_record(port_record *record, long sender, const char *message)
{
    std::size_t length = strnlen(message, PORT_BLOCK_SIZE);
    put_field(record->sender, sender);
    put_field(record->count, static_cast<long>(length));
    std::memcpy(record->data, message, length);
    return RECORD_HEADER_BYTES + static_cast<int>(length);
}

int exit_record(unsigned char record[EXIT_RECORD_BYTES], long sender, int status)
{
    put_field(record, sender);
    put_field(record + VALUE_BYTES, EXIT_RECORD_COUNT);
    put_field(record + RECORD_HEADER_BYTES, status);
    return EXIT_RECORD_BYTES;
}

int write_record(int fd, const void *record, int length)
{
    return write_all(fd, record, static_cast<std::size_t>(length));
}
