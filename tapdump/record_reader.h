// Incremental reader of tapline's record stream, as an editor embeds it.
//
// Bytes go in split anywhere; whole records come out through a callback, their kind told by
// position: the first record is a start record (count 2) or an error record, then output
// records (count 1 to 512), then exactly one exit record (count -1). The reader checks that
// order and stops at the first byte that breaks it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RECORD_HEADER_BYTES = 4;
constexpr int PORT_BLOCK_SIZE = 512;
constexpr int RECORD_MAX_BYTES = RECORD_HEADER_BYTES + PORT_BLOCK_SIZE;
constexpr int START_RECORD_COUNT = 2;
constexpr int EXIT_RECORD_COUNT = -1;
constexpr int VALUE_BYTES = 2;             // the payload of start and exit records

enum record_kind { RECORD_START, RECORD_OUTPUT, RECORD_EXIT, RECORD_ERROR };

// One whole record. `data` points into the reader and is valid only during the callback.
struct port_event {
    record_kind kind;
    int16_t sender;
    int16_t count;              // as on the wire: 2, 1 to 512, -1, or the message length
    const unsigned char *data;  // the payload: `size` bytes (2 for start and exit records)
    size_t size;
    int16_t value;              // start: the child's process id; exit: its status; else 0
};

enum reader_phase { READER_EXPECT_FIRST, READER_IN_OUTPUT, READER_DONE, READER_BROKEN };

struct record_reader {
    reader_phase phase;
    int16_t sender;                           // of the first record; every record must match
    unsigned char record[RECORD_MAX_BYTES];   // the record being gathered
    size_t have;                              // bytes of it gathered so far
    bool ended_by_error;                      // the last record read was an error record
    uint64_t offset;                          // stream offset of record[0]
    uint64_t error_offset;                    // where the stream broke
    const char *error_reason;                 // why, or nullptr while it is sound
};

// Why a stream is broken: error_reason is always one of these texts.
extern const char *const REASON_FIRST_RECORD;     // "first record is neither start nor error"
extern const char *const REASON_COUNT_ZERO;       // "count 0"
extern const char *const REASON_COUNT_BELOW;      // "count below -1"
extern const char *const REASON_COUNT_ABOVE;      // "count above 512"
extern const char *const REASON_SENDER_CHANGED;   // "sender changed"
extern const char *const REASON_AFTER_EXIT;       // "record after the exit record"
extern const char *const REASON_AFTER_ERROR;      // "record after the error record"
extern const char *const REASON_EMPTY;            // "stream is empty"
extern const char *const REASON_ENDS_IN_RECORD;   // "stream ends inside a record"
extern const char *const REASON_ENDS_EARLY;       // "stream ends before its exit record"

// `sink` is called once per record read; it may be nullptr when only the check is wanted.
typedef void (*record_sink)(const port_event &event, void *context);

void reader_init(record_reader &reader);

// Takes `size` more bytes of the stream and hands each record they complete to `sink`.
// Returns 0, or -1 once the stream is broken: then error_offset is the offset of the first
// byte of the offending record (or of the stray byte after the last record), error_reason
// says why, and every later call returns -1 without calling `sink`. A record's header is
// judged as soon as its four bytes are in: count first, then sender, then position.
int reader_feed(record_reader &reader, const unsigned char *bytes, size_t size,
                record_sink sink, void *context);

// End of input. Returns 0 when the stream ended right after its exit or error record;
// otherwise -1, with error_offset at the stream's end and the reason set. A reader already
// broken keeps its first offset and reason.
int reader_finish(record_reader &reader);

// True once an exit or error record has been read.
bool reader_done(const record_reader &reader);

// Writes the wire form of `event` (header and payload) to `out`; returns its length. Start
// and exit records are written from `kind`, `sender` and `value`; output and error records
// from `kind`, `sender`, `data` and `size`. Returns 0, writing nothing, for an event no
// stream can carry: a payload of 0 or more than PORT_BLOCK_SIZE bytes, or an error record of
// 2 bytes, which would read back as a start record.
size_t encode_record(const port_event &event, unsigned char out[RECORD_MAX_BYTES]);
