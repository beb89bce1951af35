// Feeds any bytes to the library's record reader, whole and in pieces of a few sizes. Every
// way of cutting must read alike, and a stream accepted in full must write back, record by
// record, to its own bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/record_wire.h"
#include "tapclient/tapclient.h"

namespace {

constexpr size_t MAX_INPUT = 1 << 16;
const size_t PIECE_SIZES[] = {1, 3, 517};

struct reading {
    unsigned char again[MAX_INPUT + 2 * EXTENDED_RECORD_MAX_BYTES]; // every record written back
    size_t again_size;
    size_t records;
    const tap_reader *reader; // for what it keeps rather than hands out
    bool id_written;
};

void write_extended(reading *r, int sender, int kind, const unsigned char *data, size_t size)
{
    unsigned char *out = r->again + r->again_size;
    put_field(out, sender);
    put_field(out + 2, EXTENDED_RECORD_COUNT);
    put_field(out + 4, kind);
    put_field(out + 6, static_cast<long>(size));
    if (size > 0)
        std::memcpy(out + EXTENDED_HEADER_BYTES, data, size);
    r->again_size += EXTENDED_HEADER_BYTES + size;
}

void write_wide(reading *r, int sender, int kind, int32_t value)
{
    unsigned char wide[EXTENDED_WIDE_BYTES];
    put_wide(wide, value);
    write_extended(r, sender, kind, wide, sizeof wide);
}

// What the reader keeps goes back in its place: the id after the start record, before
// whatever the reader hands out next; the wait status right before the exit record.
void write_kept(reading *r, const tap_record *record)
{
    pid_t id = 0;
    int status = 0;
    if (!r->id_written && tap_reader_program_id(r->reader, &id) == 0) {
        r->id_written = true;
        write_wide(r, record->sender, EXTENDED_PROGRAM_ID, id);
    }
    if (record->kind == TAP_EXIT && tap_reader_wait_status(r->reader, &status) == 0)
        write_wide(r, record->sender, EXTENDED_WAIT_STATUS, status);
}

// The extended record's wire form, from what the reader handed out; false for none.
bool write_back_extended(reading *r, const tap_record *record)
{
    bool job_problem = record->kind == TAP_ERROR && r->records > 1;
    if (record->kind == TAP_STOPPED || record->kind == TAP_CONTINUED) {
        if (record->data != nullptr || record->size != 0 ||
            (record->kind == TAP_CONTINUED && record->value != 0))
            abort();
        if (record->kind == TAP_STOPPED)
            write_wide(r, record->sender, EXTENDED_STOPPED, record->value);
        else
            write_extended(r, record->sender, EXTENDED_CONTINUED, nullptr, 0);
        return true;
    }
    if (record->kind != TAP_STDERR && !job_problem)
        return false;
    if (record->data == nullptr || record->size == 0 || record->size > PORT_BLOCK_SIZE)
        abort();
    write_extended(r, record->sender, job_problem ? EXTENDED_JOB_PROBLEM : EXTENDED_STDERR,
                   record->data, record->size);
    return true;
}

// The record's wire form, from what the reader handed out alone.
void write_back(const tap_record *record, void *context)
{
    auto *r = static_cast<reading *>(context);
    r->records++;
    write_kept(r, record);
    if (write_back_extended(r, record))
        return;
    unsigned char *out = r->again + r->again_size;
    bool has_value = record->kind == TAP_START || record->kind == TAP_EXIT;
    if (has_value ? record->data != nullptr || record->size != 0
                  : record->data == nullptr || record->size == 0 || record->size > PORT_BLOCK_SIZE)
        abort();
    put_field(out, record->sender);
    if (has_value) {
        put_field(out + 2, record->kind == TAP_START ? START_RECORD_COUNT : EXIT_RECORD_COUNT);
        put_field(out + RECORD_HEADER_BYTES, record->value);
        r->again_size += RECORD_HEADER_BYTES + VALUE_BYTES;
    } else {
        put_field(out + 2, static_cast<long>(record->size));
        std::memcpy(out + RECORD_HEADER_BYTES, record->data, record->size);
        r->again_size += RECORD_HEADER_BYTES + record->size;
    }
}

struct outcome {
    int fed;
    int ended;
    unsigned long long problem_offset;
    const char *problem;
};

outcome read_in_pieces(const uint8_t *data, size_t size, size_t piece, reading &r)
{
    tap_reader *reader = tap_reader_new();
    if (reader == nullptr)
        abort();
    r.again_size = 0;
    r.records = 0;
    r.reader = reader;
    r.id_written = false;
    int fed = 0;
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        fed = tap_reader_feed(reader, data + at, n, write_back, &r);
    }
    outcome out{fed, tap_reader_end(reader), 0, nullptr};
    out.problem = tap_reader_problem(reader, &out.problem_offset);
    tap_reader_free(reader);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > MAX_INPUT)
        return 0;
    // Static because each is over 64 KiB. Old bytes stay from run to run; again_size, reset each
    // time, bounds what is compared.
    static reading whole, cut;
    outcome first = read_in_pieces(data, size, size == 0 ? 1 : size, whole);
    if ((first.ended == -1) != (first.problem != nullptr) || first.problem_offset > size)
        abort();
    for (size_t piece : PIECE_SIZES) {
        outcome other = read_in_pieces(data, size, piece, cut);
        // Sizes are compared before the bytes, so memcmp covers the same length in both. Rejected
        // input is held to this as well.
        if (other.fed != first.fed || other.ended != first.ended ||
            other.problem_offset != first.problem_offset || other.problem != first.problem ||
            cut.records != whole.records || cut.again_size != whole.again_size ||
            std::memcmp(cut.again, whole.again, whole.again_size) != 0)
            abort();
    }
    if (first.ended == 0 && (whole.again_size != size || std::memcmp(whole.again, data, size) != 0))
        abort();
    return 0;
}
