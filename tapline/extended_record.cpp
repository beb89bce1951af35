#include "tapline/extended_record.h"

#include <cstring>

int extended_record(unsigned char *record, long sender, int kind, const void *data,
                    std::size_t size)
{
    if (size > PORT_BLOCK_SIZE)
        size = PORT_BLOCK_SIZE;
    put_field(record, sender);
    put_field(record + VALUE_BYTES, EXTENDED_RECORD_COUNT);
    put_field(record + RECORD_HEADER_BYTES, kind);
    put_field(record + RECORD_HEADER_BYTES + VALUE_BYTES, static_cast<long>(size));
    if (size > 0)
        std::memcpy(record + EXTENDED_HEADER_BYTES, data, size);
    return EXTENDED_HEADER_BYTES + static_cast<int>(size);
}
