// The reader's state, laid out here so that a session can hold its reader in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/record_wire.h"
#include "tapclient/tapclient.h"

// READER_AFTER_START: the start record was the last, so a program-id record may come;
// READER_BEFORE_EXIT: the wait-status record was the last, so only the exit record may come.
enum reader_phase {
    READER_EXPECT_FIRST,
    READER_AFTER_START,
    READER_IN_OUTPUT,
    READER_BEFORE_EXIT,
    READER_DONE,
    READER_BROKEN
};

struct tap_reader {
    reader_phase phase;
    std::int16_t sender;                             // of the first record; every record must match
    bool ended_by_error;                             // the last record read was an error record
    bool has_program_id;                             // a program-id record has been read
    bool has_wait_status;                            // a wait-status record has been read
    std::int32_t program_id;                         // what it carried
    std::int32_t wait_status;                        // what it carried
    unsigned char record[EXTENDED_RECORD_MAX_BYTES]; // the record being gathered
    std::size_t gathered;                            // bytes of it gathered so far
    std::uint64_t record_offset;                     // stream offset of record[0]
    std::uint64_t problem_offset;                    // where the stream broke
    const char *problem;                             // why, or nullptr while it is sound
};

// Sets `reader` to the start of a stream.
void reader_start(tap_reader *reader);

// The stream has ended soundly at its exit or error record: nothing may follow.
bool reader_done(const tap_reader *reader);
