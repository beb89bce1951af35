// The reader's state, laid out here so that a session can hold its reader in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/port_wire.h"
#include "tapclient/tapclient.h"

enum reader_phase { READER_EXPECT_FIRST, READER_IN_OUTPUT, READER_DONE, READER_BROKEN };

struct tap_reader {
    reader_phase phase;
    std::int16_t sender;                    // of the first record; every record must match
    bool ended_by_error;                    // the last record read was an error record
    unsigned char record[RECORD_MAX_BYTES]; // the record being gathered
    std::size_t gathered;                   // bytes of it gathered so far
    std::uint64_t record_offset;            // stream offset of record[0]
    std::uint64_t problem_offset;           // where the stream broke
    const char *problem;                    // why, or nullptr while it is sound
};

// Sets `reader` to the start of a stream.
void reader_start(tap_reader *reader);
