// The record reader: gathers each record's header, judges it, gathers its payload and hands
// the whole record on. A record is copied into the reader so it can be split anywhere.
#include "record_reader.h"

#include <cstring>

const char *const REASON_FIRST_RECORD = "first record is neither start nor error";
const char *const REASON_COUNT_ZERO = "count 0";
const char *const REASON_COUNT_BELOW = "count below -1";
const char *const REASON_COUNT_ABOVE = "count above 512";
const char *const REASON_SENDER_CHANGED = "sender changed";
const char *const REASON_AFTER_EXIT = "record after the exit record";
const char *const REASON_AFTER_ERROR = "record after the error record";
const char *const REASON_EMPTY = "stream is empty";
const char *const REASON_ENDS_IN_RECORD = "stream ends inside a record";
const char *const REASON_ENDS_EARLY = "stream ends before its exit record";

namespace {

// Fields are low byte first; the cast to signed turns bytes FF FF, 65535 unsigned, into -1.
int16_t get_field(const unsigned char *field)
{
    return static_cast<int16_t>(static_cast<uint16_t>(field[0] | field[1] << 8));
}

void put_field(unsigned char *field, int16_t value)
{
    uint16_t bits = static_cast<uint16_t>(value);
    field[0] = static_cast<unsigned char>(bits & 0xFF);
    field[1] = static_cast<unsigned char>(bits >> 8);
}

// The count sits behind the two-byte sender, so it means something only once the header is
// gathered.
int16_t record_count(const record_reader &reader)
{
    return get_field(reader.record + 2);
}

// An exit's count is a mark and not a length: cast straight to size_t, -1 would become a huge copy
// size. Other counts must already be known to be positive.
size_t payload_size(int16_t count)
{
    return count == EXIT_RECORD_COUNT ? VALUE_BYTES : static_cast<size_t>(count);
}

// Broken is final: later feeds and finishes return -1 without coming here again, so the first
// offset and reason are kept.
int break_at(record_reader &reader, uint64_t offset, const char *reason)
{
    reader.phase = READER_BROKEN;
    reader.error_offset = offset;
    reader.error_reason = reason;
    return -1;
}

// The reason the header just gathered cannot start a record here, or nullptr.
const char *judge_header(const record_reader &reader)
{
    int16_t count = record_count(reader);
    // A record without payload would stall reader_feed: nothing would be left to take, and the
    // record would never count as whole.
    if (count == 0)
        return REASON_COUNT_ZERO;
    if (count < EXIT_RECORD_COUNT)
        return REASON_COUNT_BELOW;
    if (count > PORT_BLOCK_SIZE)
        return REASON_COUNT_ABOVE;
    // The first record is the one that fixes the sender, so there is nothing yet to compare it
    // with.
    if (reader.phase == READER_EXPECT_FIRST)
        return count == EXIT_RECORD_COUNT ? REASON_FIRST_RECORD : nullptr;
    if (get_field(reader.record) != reader.sender)
        return REASON_SENDER_CHANGED;
    return nullptr;
}

// Hands on the record now whole in the reader and moves to the next phase.
void emit_record(record_reader &reader, record_sink sink, void *context)
{
    int16_t count = record_count(reader);
    port_event event;
    event.sender = get_field(reader.record);
    event.count = count;
    event.data = reader.record + RECORD_HEADER_BYTES;
    event.size = payload_size(count);
    event.value = 0;
    // The header has no field for the kind: position and count decide. A first record with the
    // start count is a start, another an error message; the same count later is plain output.
    if (reader.phase == READER_EXPECT_FIRST) {
        reader.sender = event.sender;
        event.kind = count == START_RECORD_COUNT ? RECORD_START : RECORD_ERROR;
    } else {
        event.kind = count == EXIT_RECORD_COUNT ? RECORD_EXIT : RECORD_OUTPUT;
    }
    if (event.kind == RECORD_START || event.kind == RECORD_EXIT)
        event.value = get_field(event.data);
    // The state is settled before the sink runs. The event's data points into the reader, where
    // the next record is gathered over it, so a sink must copy what it wants to keep.
    reader.phase = event.kind == RECORD_START || event.kind == RECORD_OUTPUT ? READER_IN_OUTPUT
                                                                             : READER_DONE;
    reader.ended_by_error = event.kind == RECORD_ERROR;
    reader.offset += RECORD_HEADER_BYTES + event.size;
    reader.have = 0;
    if (sink != nullptr)
        sink(event, context);
}

} // namespace

void reader_init(record_reader &reader)
{
    reader.phase = READER_EXPECT_FIRST;
    reader.sender = 0;
    reader.ended_by_error = false;
    reader.have = 0;
    reader.offset = 0;
    reader.error_offset = 0;
    reader.error_reason = nullptr;
}

int reader_feed(record_reader &reader, const unsigned char *bytes, size_t size,
                record_sink sink, void *context)
{
    size_t used = 0;
    while (used < size) {
        if (reader.phase == READER_BROKEN)
            return -1;
        // The final record is accepted when it arrives; only a further byte breaks the stream, at
        // the offset just past that record.
        if (reader.phase == READER_DONE)
            return break_at(reader, reader.offset,
                            reader.ended_by_error ? REASON_AFTER_ERROR : REASON_AFTER_EXIT);
        // The target grows from the header alone to header and payload; the count read here was
        // judged on the pass that completed the header.
        size_t want = RECORD_HEADER_BYTES;
        if (reader.have >= RECORD_HEADER_BYTES)
            want += payload_size(record_count(reader));
        size_t take = want - reader.have;
        if (take > size - used)
            take = size - used;
        std::memcpy(reader.record + reader.have, bytes + used, take);
        reader.have += take;
        used += take;
        if (reader.have == RECORD_HEADER_BYTES) {
            const char *reason = judge_header(reader);
            if (reason != nullptr)
                return break_at(reader, reader.offset, reason);
        }
        // The pass that completes the header also ends with have equal to want, so the first test
        // keeps a record from being handed on without its payload.
        if (reader.have > RECORD_HEADER_BYTES && reader.have == want)
            emit_record(reader, sink, context);
    }
    return reader.phase == READER_BROKEN ? -1 : 0;
}

int reader_finish(record_reader &reader)
{
    if (reader.phase == READER_BROKEN)
        return -1;
    if (reader.phase == READER_DONE)
        return 0;
    const char *reason = REASON_ENDS_EARLY;
    if (reader.have > 0)
        reason = REASON_ENDS_IN_RECORD;
    else if (reader.phase == READER_EXPECT_FIRST)
        reason = REASON_EMPTY;
    // The unfinished record's bytes count too: 130 bytes of whole records and 3 of a header give
    // offset 133.
    return break_at(reader, reader.offset + reader.have, reason);
}

bool reader_done(const record_reader &reader)
{
    return reader.phase == READER_DONE;
}

size_t encode_record(const port_event &event, unsigned char out[RECORD_MAX_BYTES])
{
    int16_t count;
    const unsigned char *payload = event.data;
    unsigned char value[VALUE_BYTES];
    // Start and exit carry their number in the event's value, so its data is not read for them.
    if (event.kind == RECORD_START || event.kind == RECORD_EXIT) {
        count = event.kind == RECORD_START ? START_RECORD_COUNT : EXIT_RECORD_COUNT;
        put_field(value, event.value);
        payload = value;
    } else {
        if (event.size == 0 || event.size > PORT_BLOCK_SIZE)
            return 0;
        // As a first record this length would be read back as a start, so such a message is
        // refused.
        if (event.kind == RECORD_ERROR && event.size == START_RECORD_COUNT)
            return 0;
        count = static_cast<int16_t>(event.size);
    }
    size_t size = payload_size(count);
    put_field(out, event.sender);
    put_field(out + 2, count);
    std::memcpy(out + RECORD_HEADER_BYTES, payload, size);
    return RECORD_HEADER_BYTES + size;
}
