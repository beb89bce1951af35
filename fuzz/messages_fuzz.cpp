// Drives the library's message reader two ways, as the first byte's low bit says. Any bytes:
// every way of cutting them must read alike, bodies, result, errno and problem. Or a stream
// framed here from the bytes, with the header's forms varied: every cut must give back exactly
// the bodies framed, and nothing else.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tapclient/tapclient.h"

namespace {

// Turns one fuzzer input into checks that abort on the first mismatch. framed_stream records the
// bodies it expects through the same keep callback the reader calls, so both sides end up as a
// `reading` that same() can compare. any_bytes has no expected bodies and takes the read in one
// piece as its reference. Both go through read_in_pieces, which makes a new reader for each pass
// and resets the counts of the reused static buffers.
constexpr size_t MAX_INPUT = 1 << 16;
// Framing can outgrow the input: an empty body takes two input bytes but up to 71 bytes of header.
constexpr size_t MAX_STREAM = 8 * MAX_INPUT;
constexpr size_t LARGEST_STEP = 7;
constexpr size_t BODY_SPREAD = 200;
constexpr size_t HEADER_ROOM = 128;
const size_t PIECE_SIZES[] = {1, 3, 17, 256};

struct reading {
    char bodies[MAX_STREAM]; // every body handed out, joined
    size_t bodies_size;
    // Keeps the boundaries that joining loses: "ab", "c" and "a", "bc" join alike but differ here.
    size_t sizes[MAX_STREAM];
    size_t count;
};

struct outcome {
    int fed;
    int error;
    const char *problem;
};

void keep(const char *body, size_t size, void *context)
{
    auto *r = static_cast<reading *>(context);
    // Even an empty body must come with a non-null pointer.
    if (body == nullptr || r->bodies_size + size > MAX_STREAM || r->count == MAX_STREAM)
        abort();
    std::memcpy(r->bodies + r->bodies_size, body, size);
    r->bodies_size += size;
    r->sizes[r->count++] = size;
}

outcome read_in_pieces(const char *data, size_t size, size_t largest, size_t piece, reading &r)
{
    tap_messages *messages = tap_messages_new(largest);
    if (messages == nullptr)
        abort();
    r.bodies_size = 0;
    r.count = 0;
    outcome out{0, 0, nullptr};
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        errno = 0;
        // Feeding goes on after a -1 and each piece overwrites the result, so a refusal must hold,
        // with the same errno, to the last piece.
        out.fed = tap_messages_feed(messages, data + at, n, keep, &r);
        out.error = out.fed == -1 ? errno : 0;
        if (out.fed != 0 && out.fed != -1)
            abort();
    }
    // Taken before the reader is freed; afterwards only the address is compared, never the text
    // read.
    out.problem = tap_messages_problem(messages);
    if ((out.problem != nullptr) != (out.fed == -1))
        abort();
    tap_messages_free(messages);
    return out;
}

bool same(const reading &a, const reading &b)
{
    // The counts come first because they bound both memcmp calls.
    return a.count == b.count && a.bodies_size == b.bodies_size &&
           std::memcmp(a.sizes, b.sizes, a.count * sizeof a.sizes[0]) == 0 &&
           std::memcmp(a.bodies, b.bodies, a.bodies_size) == 0;
}

// A header for `size` bytes in one of the forms a language server may write, as `style` picks; at most
// HEADER_ROOM bytes.
size_t write_header(char *out, size_t size, unsigned style)
{
    static const char *const NAMES[] = {"Content-Length", "content-length", "CONTENT-LENGTH"};
    static const char *const BLANKS[] = {" ", "", "\t ", "  "};
    int n = 0;
    if (style & 1)
        n += std::snprintf(out + n, HEADER_ROOM - n, "Content-Type: application/json\r\n");
    // Style 0x41 with size 5 gives "CONTENT-LENGTH: 5 ", since 32 % 3 is 2 and both blank picks
    // are 0; its other bits add the Content-Type and X-Other lines.
    n += std::snprintf(out + n, HEADER_ROOM - n, "%s:%s%zu%s\r\n", NAMES[(style >> 1) % 3],
                       BLANKS[(style >> 3) & 3], size, BLANKS[(style >> 5) & 1]);
    if (style & 0x40)
        n += std::snprintf(out + n, HEADER_ROOM - n, "X-Other: %u\r\n", style);
    n += std::snprintf(out + n, HEADER_ROOM - n, "\r\n");
    return static_cast<size_t>(n);
}

void framed_stream(const uint8_t *data, size_t size)
{
    static char stream[MAX_STREAM];
    static reading framed, read;
    size_t at = 0, written = 0, largest = 1;
    framed.bodies_size = framed.count = 0;
    while (at + 2 <= size) {
        unsigned style = data[at];
        size_t length = data[at + 1] % BODY_SPREAD;
        at += 2;
        if (length > size - at)
            length = size - at;
        // Stops before anything of this frame is written or kept, so stream and expected bodies
        // stay in step.
        if (written + HEADER_ROOM + length > MAX_STREAM)
            break;
        written += write_header(stream + written, length, style);
        std::memcpy(stream + written, data + at, length);
        keep(reinterpret_cast<const char *>(data + at), length, &framed);
        written += length;
        at += length;
        largest = length > largest ? length : largest;
    }
    for (size_t piece : PIECE_SIZES) {
        outcome out = read_in_pieces(stream, written, largest, piece, read);
        if (out.fed != 0 || !same(read, framed))
            abort();
    }
    // The limit equal to the longest body was accepted above; one byte less must be refused. A
    // longest body of 1 is skipped, as the limit would be 0.
    if (largest > 1 && read_in_pieces(stream, written, largest - 1, 1, read).error != E2BIG)
        abort();
}

void any_bytes(const char *data, size_t size, size_t largest)
{
    // Static because each reading takes several megabytes, too much for a usual stack.
    static reading whole, cut;
    outcome first = read_in_pieces(data, size, largest, size == 0 ? 1 : size, whole);
    for (size_t piece : PIECE_SIZES) {
        outcome other = read_in_pieces(data, size, largest, piece, cut);
        if (other.fed != first.fed || other.error != first.error ||
            other.problem != first.problem || !same(cut, whole))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > MAX_INPUT)
        return 0;
    // With the low bit clear, the other seven bits set the body limit, from 1 to 890: 0x06 gives 1
    // + 3 * 7 = 22.
    if (data[0] & 1)
        framed_stream(data + 1, size - 1);
    else
        any_bytes(reinterpret_cast<const char *>(data + 1), size - 1,
                  1 + (data[0] >> 1) * LARGEST_STEP);
    return 0;
}
