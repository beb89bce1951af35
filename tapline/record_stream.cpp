#include "tapline/record_stream.h"

#include <cstring>

#include "common/fd_io.h"

namespace {

void put_header(unsigned char header[RECORD_HEADER_BYTES], long sender, long count)
{
    put_field(header, sender);
    put_field(header + VALUE_BYTES, count);
}

void put_extended_header(unsigned char header[EXTENDED_HEADER_BYTES], long sender, int kind,
                         int size)
{
    put_header(header, sender, EXTENDED_RECORD_COUNT);
    put_field(header + RECORD_HEADER_BYTES, kind);
    put_field(header + RECORD_HEADER_BYTES + VALUE_BYTES, size);
}

} // namespace

int start_record(port_record *record, long sender, long child_pid)
{
    put_field(record->sender, sender);
    put_field(record->count, START_RECORD_COUNT);
    put_field(record->data, child_pid);
    return RECORD_HEADER_BYTES + START_RECORD_COUNT;
}

int extended_of(extended_record *record, long sender, int kind, const void *data, int size)
{
    if (size < 0 || size > PORT_BLOCK_SIZE)
        size = 0;
    put_extended_header(record->bytes, sender, kind, size);
    if (size > 0)
        std::memcpy(record->bytes + EXTENDED_HEADER_BYTES, data, static_cast<std::size_t>(size));
    return EXTENDED_HEADER_BYTES + size;
}

int wide_extended(extended_record *record, long sender, int kind, std::int32_t value)
{
    unsigned char wide[EXTENDED_WIDE_BYTES];
    put_wide(wide, value);
    return extended_of(record, sender, kind, wide, EXTENDED_WIDE_BYTES);
}

int error_record(port_record *record, long sender, const char *message)
{
    // A message longer than the block is cut to fit, and its terminating NUL is never sent.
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

int output_batch_of(output_batch *batch, read_area *area, long sender, int count)
{
    if (count < 1 || count > WHOLE_READ_BYTES)
        return -1;
    int first = count < PORT_BLOCK_SIZE ? count : PORT_BLOCK_SIZE;
    put_field(area->sender, sender);
    put_field(area->count, first);
    // The header lies directly before the data, so one part covers both.
    set_part(&batch->parts[0], area, static_cast<std::size_t>(RECORD_HEADER_BYTES + first));
    int records = 1;
    int parts = 1;
    // With PORT_BLOCK_SIZE + 1 bytes this runs once, for a record of size 1: two records in three
    // parts.
    for (int at = first; at < count; at += PORT_BLOCK_SIZE, ++records) {
        int size = count - at < PORT_BLOCK_SIZE ? count - at : PORT_BLOCK_SIZE;
        // Record 0 uses the area's own header, so record n takes headers[n - 1].
        unsigned char *header = batch->headers[records - 1];
        put_header(header, sender, size);
        set_part(&batch->parts[parts++], header, RECORD_HEADER_BYTES);
        set_part(&batch->parts[parts++], area->data + at, static_cast<std::size_t>(size));
    }
    batch->part_count = parts;
    return records;
}

int error_batch_of(error_batch *batch, error_area *area, long sender, int count)
{
    if (count < 1 || count > WHOLE_READ_BYTES)
        return -1;
    int records = 0;
    int parts = 0;
    for (int at = 0; at < count; at += PORT_BLOCK_SIZE, ++records) {
        int size = count - at < PORT_BLOCK_SIZE ? count - at : PORT_BLOCK_SIZE;
        unsigned char *header = batch->headers[records];
        put_extended_header(header, sender, EXTENDED_STDERR, size);
        set_part(&batch->parts[parts++], header, EXTENDED_HEADER_BYTES);
        set_part(&batch->parts[parts++], area->data + at, static_cast<std::size_t>(size));
    }
    batch->part_count = parts;
    return records;
}

int write_record(int fd, const void *record, int length)
{
    return write_all(fd, record, static_cast<std::size_t>(length));
}

int write_batch(int fd, output_batch *batch)
{
    return writev_all(fd, batch->parts, batch->part_count);
}

int write_error_batch(int fd, error_batch *batch)
{
    return writev_all(fd, batch->parts, batch->part_count);
}
