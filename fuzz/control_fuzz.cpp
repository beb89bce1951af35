// Feeds any bytes to tapline's control reader, whole and in pieces of a few sizes, for a program
// on pipes and on a terminal. Every way of cutting must read alike, every command handed out
// must be one the encoder accepts and write back to the very bytes it came from, none may need
// a terminal or open input it lacks, and input accepted to its end must be accepted whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/control_wire.h"
#include "tapline/control_reader.h"

namespace {

constexpr size_t MAX_INPUT = 1 << 16;
const size_t PIECE_SIZES[] = {1, 3, 517};
const bool ON_TERMINAL[] = {false, true};

struct reading {
    unsigned char again[MAX_INPUT]; // every command written back
    size_t again_size;
    size_t commands;
    int ended;
    const char *problem;
};

void read_in_pieces(const uint8_t *data, size_t size, size_t piece, bool terminal, reading *r)
{
    control_reader reader;
    control_reader_start(&reader, terminal);
    r->again_size = 0;
    r->commands = 0;
    bool refused = false;
    bool input_ended = false;
    for (size_t at = 0; at < size && !refused; at += piece) {
        const unsigned char *bytes = data + at;
        size_t left = size - at < piece ? size - at : piece;
        while (left > 0) {
            size_t taken = 0;
            control_command command;
            int got = control_reader_take(&reader, bytes, left, &taken, &command);
            if (taken > left || (got == 0 && taken != left))
                abort();
            bytes += taken;
            left -= taken;
            if (got == -1) {
                refused = true;
                break;
            }
            if (got == 1) {
                // What needs a terminal, or open input, is never handed out without it.
                if (!terminal && (command.kind == CONTROL_RESIZE ||
                                  (command.kind == CONTROL_INPUT && input_ended)))
                    abort();
                input_ended = input_ended || command.kind == CONTROL_END_INPUT;
                long length = encode_control(&command, r->again + r->again_size,
                                             sizeof r->again - r->again_size);
                if (length <= 0)
                    abort();
                r->again_size += static_cast<size_t>(length);
                r->commands++;
            }
        }
    }
    r->ended = control_reader_end(&reader);
    r->problem = control_reader_problem(&reader);
    if ((r->ended == -1) != (r->problem != nullptr))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > MAX_INPUT)
        return 0;
    static reading whole, cut;
    for (bool terminal : ON_TERMINAL) {
        read_in_pieces(data, size, size == 0 ? 1 : size, terminal, &whole);
        // What was handed out is the input's own prefix, record by record.
        if (whole.again_size > size || std::memcmp(whole.again, data, whole.again_size) != 0)
            abort();
        if (whole.ended == 0 && whole.again_size != size)
            abort();
        for (size_t piece : PIECE_SIZES) {
            read_in_pieces(data, size, piece, terminal, &cut);
            if (cut.ended != whole.ended || cut.problem != whole.problem ||
                cut.commands != whole.commands || cut.again_size != whole.again_size ||
                std::memcmp(cut.again, whole.again, whole.again_size) != 0)
                abort();
        }
    }
    return 0;
}
