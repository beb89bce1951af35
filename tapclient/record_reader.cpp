// The record reader: gathers each record's header, judges it, gathers its payload and hands
// the whole record on. A record is copied into the reader so that it can be cut anywhere.
#include "tapclient/record_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The reader keeps a pointer to one of these and tap_reader_problem hands it out, so the text
// needs static storage.
constexpr char REASON_FIRST_RECORD[] = "first record is neither start nor error";
constexpr char REASON_COUNT_ZERO[] = "count 0";
constexpr char REASON_COUNT_BELOW[] = "count below -1";
constexpr char REASON_COUNT_ABOVE[] = "count above 512";
constexpr char REASON_SENDER_CHANGED[] = "sender changed";
constexpr char REASON_AFTER_EXIT[] = "record after the exit record";
constexpr char REASON_AFTER_ERROR[] = "record after the error record";
constexpr char REASON_EMPTY[] = "stream is empty";
constexpr char REASON_ENDS_IN_RECORD[] = "stream ends inside a record";
constexpr char REASON_ENDS_EARLY[] = "stream ends before its exit record";

std::int16_t record_count(const tap_reader *reader)
{
    // Meaningful only once the whole header is gathered; until then these bytes may be left from
    // the record before.
    return get_field(reader->record + 2);
}

std::size_t payload_size(std::int16_t count)
{
    // Takes only a count that judge_header has passed: one below -1 would turn into a huge size
    // here.
    return count == EXIT_RECORD_COUNT ? VALUE_BYTES : static_cast<std::size_t>(count);
}

int break_at(tap_reader *reader, std::uint64_t offset, const char *reason)
{
    // Nothing but reader_start leaves this phase. Feed and end test for it before they can get
    // here again, so the first reason and offset are kept.
    reader->phase = READER_BROKEN;
    reader->problem_offset = offset;
    reader->problem = reason;
    errno = EPROTO;
    return -1;
}

// The reason the header just gathered cannot start a record here, or nullptr.
const char *judge_header(const tap_reader *reader)
{
    std::int16_t count = record_count(reader);
    // A record without payload would never be emitted, and tap_reader_feed would loop on it,
    // taking 0 bytes each time.
    if (count == 0)
        return REASON_COUNT_ZERO;
    if (count < EXIT_RECORD_COUNT)
        return REASON_COUNT_BELOW;
    // The copy in tap_reader_feed has no bound of its own; this limit is what bounds the payload
    // gathered into the record array.
    if (count > PORT_BLOCK_SIZE)
        return REASON_COUNT_ABOVE;
    // The sender is not compared here, since emit_record learns it from this very record.
    if (reader->phase == READER_EXPECT_FIRST)
        return count == EXIT_RECORD_COUNT ? REASON_FIRST_RECORD : nullptr;
    if (get_field(reader->record) != reader->sender)
        return REASON_SENDER_CHANGED;
    return nullptr;
}

// Hands on the record now whole in the reader and moves to the next phase.
void emit_record(tap_reader *reader, tap_record_fn fn, void *context)
{
    std::int16_t count = record_count(reader);
    const unsigned char *payload = reader->record + RECORD_HEADER_BYTES;
    tap_record record;
    record.sender = get_field(reader->record);
    record.value = 0;
    record.data = payload;
    record.size = payload_size(count);
    // The phase decides what a count means: START_RECORD_COUNT marks a start only in the first
    // record, and later is a plain output length.
    if (reader->phase == READER_EXPECT_FIRST) {
        reader->sender = static_cast<std::int16_t>(record.sender);
        record.kind = count == START_RECORD_COUNT ? TAP_START : TAP_ERROR;
    } else {
        record.kind = count == EXIT_RECORD_COUNT ? TAP_EXIT : TAP_OUTPUT;
    }
    // Must come before the size is zeroed for start and exit records, whose payload bytes count in
    // the stream too.
    reader->record_offset += RECORD_HEADER_BYTES + record.size;
    reader->gathered = 0;
    reader->ended_by_error = record.kind == TAP_ERROR;
    reader->phase =
        record.kind == TAP_START || record.kind == TAP_OUTPUT ? READER_IN_OUTPUT : READER_DONE;
    // Start and exit records carry a number, not bytes: the value says it all.
    if (record.kind == TAP_START || record.kind == TAP_EXIT) {
        record.value = get_field(payload);
        record.data = nullptr;
        record.size = 0;
    }
    // Called last, with the reader already set for the next record. The data points into the
    // reader, so it holds only until more bytes are fed.
    if (fn != nullptr)
        fn(&record, context);
}

} // namespace

void reader_start(tap_reader *reader)
{
    reader->phase = READER_EXPECT_FIRST;
    reader->sender = 0;
    reader->ended_by_error = false;
    reader->gathered = 0;
    reader->record_offset = 0;
    reader->problem_offset = 0;
    reader->problem = nullptr;
}

tap_reader *tap_reader_new(void)
{
    auto *reader = static_cast<tap_reader *>(std::malloc(sizeof(tap_reader)));
    if (reader != nullptr)
        reader_start(reader);
    return reader;
}

int tap_reader_feed(tap_reader *reader, const void *bytes, std::size_t size, tap_record_fn fn,
                    void *context)
{
    if (reader == nullptr || (bytes == nullptr && size > 0)) {
        errno = EINVAL;
        return -1;
    }
    const auto *in = static_cast<const unsigned char *>(bytes);
    std::size_t used = 0;
    // Each pass takes what is left of the header or of the payload, as far as the input goes. With
    // count 5 and only 2 payload bytes fed, the next call takes the other 3 and emits the record.
    while (used < size) {
        if (reader->phase == READER_BROKEN) {
            errno = EPROTO;
            return -1;
        }
        if (reader->phase == READER_DONE)
            return break_at(reader, reader->record_offset,
                            reader->ended_by_error ? REASON_AFTER_ERROR : REASON_AFTER_EXIT);
        std::size_t want = RECORD_HEADER_BYTES;
        if (reader->gathered >= RECORD_HEADER_BYTES)
            want += payload_size(record_count(reader));
        std::size_t take = want - reader->gathered;
        if (take > size - used)
            take = size - used;
        std::memcpy(reader->record + reader->gathered, in + used, take);
        reader->gathered += take;
        used += take;
        // Judged before any payload is taken, so a bad header fails at once; records completed
        // earlier in the same call have already been handed on.
        if (reader->gathered == RECORD_HEADER_BYTES) {
            const char *reason = judge_header(reader);
            if (reason != nullptr)
                return break_at(reader, reader->record_offset, reason);
        }
        if (reader->gathered > RECORD_HEADER_BYTES && reader->gathered == want)
            emit_record(reader, fn, context);
    }
    // Reached by a feed of no bytes, which skips the loop and its own test.
    if (reader->phase == READER_BROKEN) {
        errno = EPROTO;
        return -1;
    }
    return 0;
}

int tap_reader_end(tap_reader *reader)
{
    if (reader == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (reader->phase == READER_BROKEN) {
        errno = EPROTO;
        return -1;
    }
    // An error record also ends the stream properly, so 0 does not mean that an exit record came.
    if (reader->phase == READER_DONE)
        return 0;
    const char *reason = REASON_ENDS_EARLY;
    if (reader->gathered > 0)
        reason = REASON_ENDS_IN_RECORD;
    else if (reader->phase == READER_EXPECT_FIRST)
        reason = REASON_EMPTY;
    // The offset is the stream's length: 3 bytes gathered of a record starting at 100 give 103.
    return break_at(reader, reader->record_offset + reader->gathered, reason);
}

const char *tap_reader_problem(const tap_reader *reader, unsigned long long *offset)
{
    if (reader == nullptr || reader->problem == nullptr)
        return nullptr;
    if (offset != nullptr)
        *offset = reader->problem_offset;
    return reader->problem;
}

void tap_reader_free(tap_reader *reader)
{
    std::free(reader);
}
