// Feeds any bytes to the library's line reader, whole and in pieces of a few sizes; the first
// byte picks the bound. Every way of cutting must read alike, and what is handed out must be
// the input's lines, without their line ends, in pieces no longer than the bound, none cut
// inside a well-formed UTF-8 character nor shorter than it needed to be.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tapclient/tapclient.h"

namespace {

constexpr size_t MAX_INPUT = 1 << 16;
constexpr size_t LONGEST_BASE = 4;
constexpr size_t LONGEST_SPREAD = 61;
constexpr size_t UTF8_MAX = 4;
const size_t PIECE_SIZES[] = {1, 2, 5, 64};

struct delivery {
    size_t at; // where its text starts in the reading's joined text
    size_t size;
    int complete;
};

struct reading {
    char text[MAX_INPUT]; // every text handed out, joined
    size_t text_size;
    delivery calls[MAX_INPUT + 1];
    size_t count;
};

void keep(const char *text, size_t size, int complete, void *context)
{
    auto *r = static_cast<reading *>(context);
    if (r->count > MAX_INPUT || r->text_size + size > MAX_INPUT || (size > 0 && text == nullptr) ||
        (complete != 0 && complete != 1))
        abort();
    std::memcpy(r->text + r->text_size, text, size);
    r->calls[r->count++] = {r->text_size, size, complete};
    r->text_size += size;
}

void read_in_pieces(const uint8_t *data, size_t size, size_t longest, size_t piece, reading &r)
{
    tap_lines *lines = tap_lines_new(longest);
    if (lines == nullptr)
        abort();
    r.text_size = 0;
    r.count = 0;
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        if (tap_lines_feed(lines, data + at, n, keep, &r) != 0)
            abort();
    }
    if (tap_lines_end(lines, keep, &r) != 0)
        abort();
    tap_lines_free(lines);
}

// The length of the well-formed UTF-8 character at text[0], whole within size, or 0.
size_t character_at(const unsigned char *text, size_t size)
{
    struct form {
        unsigned char lead_low, lead_high, second_low, second_high;
        size_t length;
    };
    static const form FORMS[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    for (const form &f : FORMS) {
        if (text[0] < f.lead_low || text[0] > f.lead_high)
            continue;
        if (size < f.length || text[1] < f.second_low || text[1] > f.second_high)
            return 0;
        for (size_t i = 2; i < f.length; ++i)
            if (text[i] < 0x80 || text[i] > 0xBF)
                return 0;
        return f.length;
    }
    return 0;
}

// Whether a cut at `cut` of the line falls inside a well-formed character of it.
bool splits_character(const unsigned char *line, size_t size, size_t cut)
{
    for (size_t back = 1; back < UTF8_MAX && back <= cut; ++back)
        if (character_at(line + cut - back, size - (cut - back)) > back)
            return true;
    return false;
}

// Checks one line of the input against the calls from `next` on; returns the next call.
size_t check_line(const reading &r, size_t next, const unsigned char *line, size_t size,
                  size_t longest)
{
    size_t done = 0;
    for (;; ++next) {
        if (next == r.count)
            abort();
        const delivery &d = r.calls[next];
        if (d.size > longest || d.size > size - done ||
            std::memcmp(r.text + d.at, line + done, d.size) != 0)
            abort();
        done += d.size;
        if (d.complete == 1)
            break;
        if (size - (done - d.size) <= longest || d.size + UTF8_MAX <= longest ||
            splits_character(line, size, done))
            abort();
    }
    if (done != size)
        abort();
    return next + 1;
}

void check_lines(const uint8_t *data, size_t size, size_t longest, const reading &r)
{
    size_t next = 0;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\n')
            continue;
        if (i == size && start == size)
            break;
        size_t end = i;
        if (i < size && end > start && data[end - 1] == '\r')
            --end;
        next = check_line(r, next, data + start, end - start, longest);
        start = i + 1;
    }
    if (next != r.count)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > MAX_INPUT)
        return 0;
    size_t longest = LONGEST_BASE + data[0] % LONGEST_SPREAD;
    ++data;
    --size;
    static reading whole, cut;
    read_in_pieces(data, size, longest, size == 0 ? 1 : size, whole);
    check_lines(data, size, longest, whole);
    for (size_t piece : PIECE_SIZES) {
        read_in_pieces(data, size, longest, piece, cut);
        if (cut.count != whole.count || cut.text_size != whole.text_size ||
            std::memcmp(cut.text, whole.text, whole.text_size) != 0)
            abort();
        for (size_t i = 0; i < whole.count; ++i)
            if (cut.calls[i].size != whole.calls[i].size ||
                cut.calls[i].complete != whole.calls[i].complete)
                abort();
    }
    return 0;
}
