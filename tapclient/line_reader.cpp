// The line reader: gathers output bytes until a line ends, and hands a line longer than its
// bound on in pieces, each cut before a UTF-8 character it would otherwise split. Records cut
// output anywhere, so the bytes of an unfinished line wait in the reader.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tapclient/fail_with.h"
#include "tapclient/tapclient.h"

namespace {

// A piece must hold the longest UTF-8 character, or some character could not be delivered
// whole.
constexpr std::size_t LONGEST_AT_LEAST = 4;
// Beyond the bound, room for a carriage return whose line feed has not come yet, and for the
// byte that shows the line is longer still.
constexpr std::size_t ROOM_PAST_LONGEST = 2;
constexpr unsigned char CONTINUATION_MASK = 0xC0;
constexpr unsigned char CONTINUATION_BITS = 0x80;

} // namespace

struct tap_lines {
    std::size_t longest;
    std::size_t held; // bytes of the unfinished line in text
    bool in_call;     // fn is running: the reader may not be fed from inside it
    char *text;       // longest + ROOM_PAST_LONGEST bytes, in the same allocation
};

namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & CONTINUATION_MASK) == CONTINUATION_BITS;
}

// The length of the well-formed character `lead` starts, or 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Whether `second` may follow `lead`: the narrower ranges leave out overlong forms, the
// surrogates and what lies past U+10FFFF.
bool second_fits(unsigned char lead, unsigned char second)
{
    switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
    }
}

// Where a piece of the held bytes ends: at the bound, or before the character that the bound
// would cut. Only the bytes up to the one at the bound are looked at, so that the cut is the
// same however the feeds brought them.
std::size_t piece_end(const tap_lines *lines)
{
    const auto *text = reinterpret_cast<const unsigned char *>(lines->text);
    std::size_t cut = lines->longest;
    std::size_t start = cut - 1;
    while (start + LONGEST_AT_LEAST > cut + 1 && is_continuation(text[start]))
        --start;
    std::size_t length = sequence_length(text[start]);
    if (length == 0 || start + length <= cut || !second_fits(text[start], text[start + 1]))
        return cut;
    for (std::size_t i = start + 2; i <= cut && i < start + length; ++i)
        if (!is_continuation(text[i]))
            return cut;
    return start;
}

void call(tap_lines *lines, const char *text, std::size_t size, int complete, tap_line_fn fn,
          void *context)
{
    lines->in_call = true;
    fn(text, size, complete, context);
    lines->in_call = false;
}

void hand_on_piece(tap_lines *lines, tap_line_fn fn, void *context)
{
    std::size_t end = piece_end(lines);
    call(lines, lines->text, end, 0, fn, context);
    lines->held -= end;
    std::memmove(lines->text, lines->text + end, lines->held);
}

// Hands on pieces while the held bytes are surely more than a line of `longest` bytes: past
// the room for a carriage return, or with something else than one at the bound.
void cut_pieces(tap_lines *lines, tap_line_fn fn, void *context)
{
    while (lines->held > lines->longest + 1 ||
           (lines->held == lines->longest + 1 && lines->text[lines->longest] != '\r'))
        hand_on_piece(lines, fn, context);
}

void append(tap_lines *lines, const char *bytes, std::size_t size)
{
    std::memcpy(lines->text + lines->held, bytes, size);
    lines->held += size;
}

bool misused(const tap_lines *lines, tap_line_fn fn)
{
    if (lines == nullptr || fn == nullptr) {
        errno = EINVAL;
        return true;
    }
    if (lines->in_call) {
        errno = EBUSY;
        return true;
    }
    return false;
}

} // namespace

tap_lines *tap_lines_new(std::size_t longest)
{
    if (longest < LONGEST_AT_LEAST) {
        errno = EINVAL;
        return nullptr;
    }
    if (longest > SIZE_MAX - sizeof(tap_lines) - ROOM_PAST_LONGEST) {
        errno = ENOMEM;
        return nullptr;
    }
    auto *lines =
        static_cast<tap_lines *>(std::malloc(sizeof(tap_lines) + longest + ROOM_PAST_LONGEST));
    if (lines == nullptr)
        return nullptr;
    lines->longest = longest;
    lines->held = 0;
    lines->in_call = false;
    lines->text = reinterpret_cast<char *>(lines + 1);
    return lines;
}

int tap_lines_feed(tap_lines *lines, const void *bytes, std::size_t size, tap_line_fn fn,
                   void *context)
{
    if (misused(lines, fn))
        return -1;
    if (bytes == nullptr && size > 0)
        return fail_with(EINVAL);
    const char *in = static_cast<const char *>(bytes);
    std::size_t used = 0;
    while (used < size) {
        std::size_t take = lines->longest + ROOM_PAST_LONGEST - lines->held;
        if (take > size - used)
            take = size - used;
        const void *end = std::memchr(in + used, '\n', take);
        if (end == nullptr) {
            append(lines, in + used, take);
            used += take;
            cut_pieces(lines, fn, context);
            continue;
        }
        std::size_t before = static_cast<std::size_t>(static_cast<const char *>(end) - in) - used;
        append(lines, in + used, before);
        used += before + 1;
        cut_pieces(lines, fn, context);
        std::size_t line = lines->held;
        if (line > 0 && lines->text[line - 1] == '\r')
            --line;
        lines->held = 0;
        call(lines, lines->text, line, 1, fn, context);
    }
    return 0;
}

int tap_lines_end(tap_lines *lines, tap_line_fn fn, void *context)
{
    if (misused(lines, fn))
        return -1;
    // A carriage return at the very end is followed by no line feed: it stays in the text.
    while (lines->held > lines->longest)
        hand_on_piece(lines, fn, context);
    if (lines->held > 0) {
        std::size_t line = lines->held;
        lines->held = 0;
        call(lines, lines->text, line, 1, fn, context);
    }
    return 0;
}

void tap_lines_free(tap_lines *lines)
{
    std::free(lines);
}
