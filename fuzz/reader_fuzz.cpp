// Feeds any bytes to the record reader, whole and in pieces of a few sizes. Every way of
// cutting must read alike, and a stream accepted in full must encode back to its own bytes.
#include "tapdump/record_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t MAX_INPUT = 1 << 16;
const size_t PIECE_SIZES[] = {1, 3, 517};

struct reading {
    unsigned char again[MAX_INPUT + RECORD_MAX_BYTES];  // every record encoded again
    size_t again_size;
    size_t records;
    bool encoded_all;
};

void encode_back(const port_event &event, void *context)
{
    auto *r = static_cast<reading *>(context);
    r->records++;
    if (event.size > PORT_BLOCK_SIZE || (event.kind != RECORD_START && event.kind != RECORD_EXIT &&
                                         event.size != static_cast<size_t>(event.count)))
        abort();
    size_t size = encode_record(event, r->again + r->again_size);
    if (size == 0)
        r->encoded_all = false;
    r->again_size += size;
}

struct outcome {
    int fed;
    int finished;
    uint64_t error_offset;
    const char *reason;
};

outcome read_in_pieces(const uint8_t *data, size_t size, size_t piece, reading &r)
{
    static record_reader reader;
    reader_init(reader);
    r.again_size = 0;
    r.records = 0;
    r.encoded_all = true;
    int fed = 0;
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        fed = reader_feed(reader, data + at, n, encode_back, &r);
    }
    int finished = reader_finish(reader);
    return {fed, finished, reader.error_offset, reader.error_reason};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > MAX_INPUT)
        return 0;
    static reading whole, cut;
    outcome first = read_in_pieces(data, size, size == 0 ? 1 : size, whole);
    if (first.finished == -1 && (first.reason == nullptr || first.error_offset > size))
        abort();
    for (size_t piece : PIECE_SIZES) {
        outcome other = read_in_pieces(data, size, piece, cut);
        if (other.fed != first.fed || other.finished != first.finished ||
            other.error_offset != first.error_offset || other.reason != first.reason ||
            cut.records != whole.records || cut.again_size != whole.again_size ||
            memcmp(cut.again, whole.again, whole.again_size) != 0)
            abort();
    }
    if (first.finished == 0) {
        if (!whole.encoded_all || whole.again_size != size || memcmp(whole.again, data, size) != 0)
            abort();
    }
    return 0;
}
