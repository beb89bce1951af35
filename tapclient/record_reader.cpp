// The record reader: gathers each record's header, judges it, gathers its payload and hands
// the whole record on. A record is copied into the reader so that it can be cut anywhere.
#include "tapclient/record_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The reader stores a pointer to one of these texts, not a copy, so the text tap_reader_problem
// returns stays valid even after the reader is freed.
constexpr char REASON_FIRST_RECORD[] = "first record is neither start nor error";
constexpr char REASON_COUNT_ZERO[] = "count 0";
constexpr char REASON_COUNT_BELOW[] = "count below -1";
// The limit is spelled out in the text but tested against PORT_BLOCK_SIZE, so the two have to
// change together.
constexpr char REASON_COUNT_ABOVE[] = "count above 512";
constexpr char REASON_SENDER_CHANGED[] = "sender changed";
constexpr char REASON_AFTER_EXIT[] = "record after the exit record";
constexpr char REASON_AFTER_ERROR[] = "record after the error record";
constexpr char REASON_EMPTY[] = "stream is empty";
constexpr char REASON_ENDS_IN_RECORD[] = "stream ends inside a record";
constexpr char REASON_ENDS_EARLY[] = "stream ends before its exit record";
constexpr char REASON_EXTENDED_FIRST[] = "extended record before the start record";
constexpr char REASON_UNKNOWN_KIND[] = "extended record of unknown kind";
constexpr char REASON_EXTENDED_SIZE[] = "extended record size outside its kind's range";
constexpr char REASON_SECOND_PROGRAM_ID[] = "second program-id record";
constexpr char REASON_PROGRAM_ID_LATE[] = "program-id record not right after the start record";
constexpr char REASON_SECOND_WAIT_STATUS[] = "second wait-status record";
constexpr char REASON_AFTER_WAIT_STATUS[] = "record between the wait-status and exit records";

// The sizes each extended kind may carry, by kind; a kind past the table is unknown.
struct extended_sizes {
    // Both bounds are inclusive; {0, 0} admits only a record that is all header.
    int least;
    int most;
};
// Indexed directly by kind. Row 0 only keeps the index aligned: judge_extended refuses kind 0
// before it looks here.
constexpr extended_sizes EXTENDED_SIZES[] = {
    {-1, -1},                                   // kind 0 is none
    {1, PORT_BLOCK_SIZE},                       // EXTENDED_STDERR
    {EXTENDED_WIDE_BYTES, EXTENDED_WIDE_BYTES}, // EXTENDED_PROGRAM_ID
    {EXTENDED_WIDE_BYTES, EXTENDED_WIDE_BYTES}, // EXTENDED_WAIT_STATUS
    {EXTENDED_WIDE_BYTES, EXTENDED_WIDE_BYTES}, // EXTENDED_STOPPED
    {0, 0},                                     // EXTENDED_CONTINUED
    {1, PORT_BLOCK_SIZE},                       // EXTENDED_JOB_PROBLEM
};
constexpr int EXTENDED_KINDS = sizeof EXTENDED_SIZES / sizeof EXTENDED_SIZES[0];
// This proves the number of rows but not their order: two swapped rows would still compile and
// judge sizes by the wrong kind.
static_assert(EXTENDED_KINDS == EXTENDED_JOB_PROBLEM + 1, "one row per kind, in kind order");

// Meaningful only once RECORD_HEADER_BYTES are gathered; before that, these bytes may be left from
// the previous record.
std::int16_t record_count(const tap_reader *reader)
{
    return get_field(reader->record + 2);
}

// Kind and size sit right after the ordinary header, so both may be read only once
// EXTENDED_HEADER_BYTES are gathered.
int extended_kind(const tap_reader *reader)
{
    return get_field(reader->record + RECORD_HEADER_BYTES);
}

int extended_size(const tap_reader *reader)
{
    return get_field(reader->record + RECORD_HEADER_BYTES + 2);
}

std::size_t payload_size(std::int16_t count)
{
    // An exit record's count is a marker, not a length, so its payload size is fixed. Any other
    // negative count would turn into a huge size here, which is why judge_header must run before
    // the payload is asked for.
    return count == EXIT_RECORD_COUNT ? VALUE_BYTES : static_cast<std::size_t>(count);
}

// The bytes the record being gathered takes in all, as far as its header is known yet.
std::size_t record_wanted(const tap_reader *reader)
{
    // The answer grows as the header becomes known. For an extended record with 10 payload bytes
    // it is first RECORD_HEADER_BYTES, then EXTENDED_HEADER_BYTES, then EXTENDED_HEADER_BYTES +
    // 10. Stopping at each step lets the feed judge a header before it trusts the sizes in it.
    if (reader->gathered < RECORD_HEADER_BYTES)
        return RECORD_HEADER_BYTES;
    std::int16_t count = record_count(reader);
    if (count != EXTENDED_RECORD_COUNT)
        return RECORD_HEADER_BYTES + payload_size(count);
    if (reader->gathered < EXTENDED_HEADER_BYTES)
        return EXTENDED_HEADER_BYTES;
    return EXTENDED_HEADER_BYTES + static_cast<std::size_t>(extended_size(reader));
}

// Breaking is final: nothing but reader_start leaves READER_BROKEN, and the first problem and its
// offset are kept for tap_reader_problem.
int break_at(tap_reader *reader, std::uint64_t offset, const char *reason)
{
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
    bool extended = count == EXTENDED_RECORD_COUNT;
    if (count == 0)
        return REASON_COUNT_ZERO;
    if (count < EXIT_RECORD_COUNT && !extended)
        return REASON_COUNT_BELOW;
    if (count > PORT_BLOCK_SIZE)
        return REASON_COUNT_ABOVE;
    // The first record has no earlier sender to agree with, so it returns before the sender check;
    // emit_record then adopts its sender for the rest of the stream.
    if (reader->phase == READER_EXPECT_FIRST) {
        if (extended)
            return REASON_EXTENDED_FIRST;
        return count == EXIT_RECORD_COUNT ? REASON_FIRST_RECORD : nullptr;
    }
    if (get_field(reader->record) != reader->sender)
        return REASON_SENDER_CHANGED;
    // Only the exit record may follow the wait status; an extended one is judged by its kind.
    if (reader->phase == READER_BEFORE_EXIT && count != EXIT_RECORD_COUNT && !extended)
        return REASON_AFTER_WAIT_STATUS;
    return nullptr;
}

// The reason the extended header just gathered cannot start a record here, or nullptr.
const char *judge_extended(const tap_reader *reader)
{
    int kind = extended_kind(reader);
    int size = extended_size(reader);
    // The range check comes first because kind indexes the table just below.
    if (kind <= 0 || kind >= EXTENDED_KINDS)
        return REASON_UNKNOWN_KIND;
    if (size < EXTENDED_SIZES[kind].least || size > EXTENDED_SIZES[kind].most)
        return REASON_EXTENDED_SIZE;
    // The two repeat checks come before the phase checks, so that a repeated record gets its own
    // reason and not the more general one about its place.
    if (kind == EXTENDED_PROGRAM_ID && reader->has_program_id)
        return REASON_SECOND_PROGRAM_ID;
    if (kind == EXTENDED_WAIT_STATUS && reader->has_wait_status)
        return REASON_SECOND_WAIT_STATUS;
    if (reader->phase == READER_BEFORE_EXIT)
        return REASON_AFTER_WAIT_STATUS;
    if (kind == EXTENDED_PROGRAM_ID && reader->phase != READER_AFTER_START)
        return REASON_PROGRAM_ID_LATE;
    return nullptr;
}

// Takes the extended record now whole in the reader: the id and the wait status are kept, the
// rest handed on as their library kinds.
void emit_extended(tap_reader *reader, tap_record_fn fn, void *context)
{
    int kind = extended_kind(reader);
    const unsigned char *payload = reader->record + EXTENDED_HEADER_BYTES;
    tap_record record;
    record.sender = get_field(reader->record);
    record.value = 0;
    // The payload is lent from the reader's own buffer: the callback must copy what it wants to
    // keep, since the next bytes fed are written over it.
    record.data = payload;
    record.size = static_cast<std::size_t>(extended_size(reader));
    // The reader moves on to the next record before the callback runs, so a callback that queries
    // it sees the state after this record.
    reader->record_offset += EXTENDED_HEADER_BYTES + record.size;
    reader->gathered = 0;
    reader->ended_by_error = false;
    // Any extended record, of whatever kind, ends READER_AFTER_START, so a program-id record is
    // accepted only directly behind the start record.
    reader->phase = READER_IN_OUTPUT;
    switch (kind) {
    case EXTENDED_PROGRAM_ID:
        reader->has_program_id = true;
        reader->program_id = get_wide(payload);
        return;
    case EXTENDED_WAIT_STATUS:
        reader->has_wait_status = true;
        reader->wait_status = get_wide(payload);
        // From here judge_header and judge_extended let nothing but the exit record through.
        reader->phase = READER_BEFORE_EXIT;
        return;
    case EXTENDED_STDERR: record.kind = TAP_STDERR; break;
    case EXTENDED_STOPPED:
        record.kind = TAP_STOPPED;
        record.value = get_wide(payload);
        record.data = nullptr;
        record.size = 0;
        break;
    case EXTENDED_CONTINUED:
        record.kind = TAP_CONTINUED;
        // The size needs no clearing: the table admits only 0 for this kind.
        record.data = nullptr;
        break;
    default: // EXTENDED_JOB_PROBLEM: an error in the middle of a stream that goes on
        record.kind = TAP_ERROR;
        break;
    }
    if (fn != nullptr)
        fn(&record, context);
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
    if (reader->phase == READER_EXPECT_FIRST) {
        reader->sender = static_cast<std::int16_t>(record.sender);
        // In first place the count alone tells the two apart: START_RECORD_COUNT means a start,
        // any other count the judge let through is an error text of that many bytes.
        record.kind = count == START_RECORD_COUNT ? TAP_START : TAP_ERROR;
    } else {
        record.kind = count == EXIT_RECORD_COUNT ? TAP_EXIT : TAP_OUTPUT;
    }
    // Must use the payload size before it is cleared below for start and exit records, or the
    // offset would fall behind the stream.
    reader->record_offset += RECORD_HEADER_BYTES + record.size;
    reader->gathered = 0;
    reader->ended_by_error = record.kind == TAP_ERROR;
    // An error in first place leads to READER_DONE just as an exit does: no record may follow it.
    if (record.kind == TAP_START)
        reader->phase = READER_AFTER_START;
    else
        reader->phase = record.kind == TAP_OUTPUT ? READER_IN_OUTPUT : READER_DONE;
    // Start and exit records carry a number, not bytes: the value says it all.
    if (record.kind == TAP_START || record.kind == TAP_EXIT) {
        record.value = get_field(payload);
        record.data = nullptr;
        record.size = 0;
    }
    // Without a callback the stream is still checked in full, and the id and wait status are still
    // kept.
    if (fn != nullptr)
        fn(&record, context);
}

} // namespace

// Also serves a reader embedded in another object, as a session's is. The record bytes are left
// unset, since gathered at 0 marks none of them as valid.
void reader_start(tap_reader *reader)
{
    reader->phase = READER_EXPECT_FIRST;
    reader->sender = 0;
    reader->ended_by_error = false;
    reader->has_program_id = false;
    reader->has_wait_status = false;
    reader->program_id = 0;
    reader->wait_status = 0;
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

// Records completed before a bad one have already been handed on when this returns -1. The
// callback must not free the reader, which is read again after each call.
int tap_reader_feed(tap_reader *reader, const void *bytes, std::size_t size, tap_record_fn fn,
                    void *context)
{
    if (reader == nullptr || (bytes == nullptr && size > 0)) {
        errno = EINVAL;
        return -1;
    }
    const auto *in = static_cast<const unsigned char *>(bytes);
    std::size_t used = 0;
    while (used < size) {
        if (reader->phase == READER_BROKEN) {
            errno = EPROTO;
            return -1;
        }
        // Only a further byte makes a finished stream wrong; a feed of size 0 here still returns
        // 0.
        if (reader->phase == READER_DONE)
            return break_at(reader, reader->record_offset,
                            reader->ended_by_error ? REASON_AFTER_ERROR : REASON_AFTER_EXIT);
        // Never 0: a record is emitted, and gathered reset, in the same pass that completes it, so
        // each pass makes progress.
        std::size_t take = record_wanted(reader) - reader->gathered;
        if (take > size - used)
            take = size - used;
        std::memcpy(reader->record + reader->gathered, in + used, take);
        reader->gathered += take;
        used += take;
        // The copy stops at this size, so each header is judged exactly once, however the feeds
        // cut it, and before any payload byte is copied.
        if (reader->gathered == RECORD_HEADER_BYTES) {
            const char *reason = judge_header(reader);
            if (reason != nullptr)
                return break_at(reader, reader->record_offset, reason);
        }
        bool extended = reader->gathered >= RECORD_HEADER_BYTES &&
                        record_count(reader) == EXTENDED_RECORD_COUNT;
        // The size must be judged here, before record_wanted adds it below; it bounds what is
        // copied into the record buffer.
        if (extended && reader->gathered == EXTENDED_HEADER_BYTES) {
            const char *reason = judge_extended(reader);
            if (reason != nullptr)
                return break_at(reader, reader->record_offset, reason);
        }
        // A record of kind EXTENDED_CONTINUED gets here in the same pass as its header, its
        // payload being 0 bytes.
        if (reader->gathered > RECORD_HEADER_BYTES && reader->gathered == record_wanted(reader)) {
            if (extended)
                emit_extended(reader, fn, context);
            else
                emit_record(reader, fn, context);
        }
    }
    // Reached when a broken reader is fed 0 bytes, or when the callback for the last record broke
    // the reader, for instance by calling tap_reader_end.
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
    // A stream that consists of one error record also ends well.
    if (reader->phase == READER_DONE)
        return 0;
    const char *reason = REASON_ENDS_EARLY;
    if (reader->gathered > 0)
        reason = REASON_ENDS_IN_RECORD;
    else if (reader->phase == READER_EXPECT_FIRST)
        reason = REASON_EMPTY;
    // The offset is where the stream stopped, not where the cut record began. The reader is broken
    // from now on, so later feeds fail too.
    return break_at(reader, reader->record_offset + reader->gathered, reason);
}

// True after an error in first place as well as after an exit; false again once further bytes have
// broken the reader.
bool reader_done(const tap_reader *reader)
{
    return reader->phase == READER_DONE;
}

namespace {

// A value the reader keeps from its own record: 0 with it, once that record has been read.
int give_kept(const tap_reader *reader, bool kept, std::int32_t value, std::int32_t *out)
{
    if (reader == nullptr || out == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!kept) {
        errno = ENODATA;
        return -1;
    }
    *out = value;
    return 0;
}

} // namespace

int tap_reader_program_id(const tap_reader *reader, pid_t *id)
{
    std::int32_t value = 0;
    // The arguments are evaluated before give_kept can refuse a null reader, hence the tests in
    // each. On failure *id is left untouched.
    int given =
        give_kept(reader, reader != nullptr && reader->has_program_id,
                  reader != nullptr ? reader->program_id : 0, id != nullptr ? &value : nullptr);
    if (given == 0)
        *id = static_cast<pid_t>(value);
    return given;
}

int tap_reader_wait_status(const tap_reader *reader, int *status)
{
    std::int32_t value = 0;
    int given = give_kept(reader, reader != nullptr && reader->has_wait_status,
                          reader != nullptr ? reader->wait_status : 0,
                          status != nullptr ? &value : nullptr);
    if (given == 0)
        *status = static_cast<int>(value);
    return given;
}

const char *tap_reader_problem(const tap_reader *reader, unsigned long long *offset)
{
    // Returns nullptr for a reader that has not broken, and then leaves *offset as it was.
    if (reader == nullptr || reader->problem == nullptr)
        return nullptr;
    if (offset != nullptr)
        *offset = reader->problem_offset;
    return reader->problem;
}

// Only for a reader from tap_reader_new; one embedded in a session goes with its session. A null
// reader is accepted, as free accepts it.
void tap_reader_free(tap_reader *reader)
{
    std::free(reader);
}
