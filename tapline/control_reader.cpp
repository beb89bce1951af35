#include "tapline/control_reader.h"

#include <cerrno>
#include <cstring>

namespace {

int refuse(control_reader *reader, const char *problem)
{
    reader->problem = problem;
    errno = EPROTO;
    return -1;
}

// What the header alone rules out, before a byte of the record is kept further.
const char *header_problem(const control_reader *reader, unsigned kind, std::size_t size)
{
    const char *problem = control_size_problem(kind, size);
    if (problem != nullptr)
        return problem;
    if (kind == CONTROL_RESIZE && !reader->terminal)
        return CONTROL_NO_TERMINAL;
    if (kind == CONTROL_INPUT && reader->input_ended)
        return CONTROL_INPUT_ENDED;
    return nullptr;
}

void decode(const control_reader *reader, control_command *command)
{
    const unsigned char *payload = reader->held + CONTROL_HEADER_BYTES;
    *command = {};
    command->kind = static_cast<int>(get_control_16(reader->held));
    switch (command->kind) {
    case CONTROL_INPUT:
        command->data = payload;
        command->size = get_control_16(reader->held + 2);
        break;
    case CONTROL_SIGNAL:
    case CONTROL_STOP: command->value = get_control_32(payload); break;
    case CONTROL_RESIZE:
        command->columns = static_cast<int>(get_control_16(payload));
        command->rows = static_cast<int>(get_control_16(payload + 2));
        break;
    default: break;
    }
}

} // namespace

void control_reader_start(control_reader *reader, bool terminal)
{
    reader->held_size = 0;
    reader->terminal = terminal;
    reader->input_ended = false;
    reader->problem = nullptr;
}

int control_reader_take(control_reader *reader, const unsigned char *bytes, std::size_t size,
                        std::size_t *taken, control_command *command)
{
    *taken = 0;
    if (reader->problem != nullptr)
        return refuse(reader, reader->problem);
    // A record of the last call is done with once its command was handed out.
    if (reader->held_size >= CONTROL_HEADER_BYTES &&
        reader->held_size == CONTROL_HEADER_BYTES + get_control_16(reader->held + 2))
        reader->held_size = 0;
    while (*taken < size) {
        std::size_t want = CONTROL_HEADER_BYTES;
        if (reader->held_size >= CONTROL_HEADER_BYTES)
            want += get_control_16(reader->held + 2);
        std::size_t part = want - reader->held_size;
        if (part > size - *taken)
            part = size - *taken;
        std::memcpy(reader->held + reader->held_size, bytes + *taken, part);
        reader->held_size += part;
        *taken += part;
        if (reader->held_size < want)
            return 0;
        if (want == CONTROL_HEADER_BYTES) {
            const char *problem = header_problem(reader, get_control_16(reader->held),
                                                 get_control_16(reader->held + 2));
            if (problem != nullptr)
                return refuse(reader, problem);
            if (get_control_16(reader->held + 2) != 0)
                continue;
        }
        decode(reader, command);
        const char *problem = control_value_problem(command);
        if (problem != nullptr)
            return refuse(reader, problem);
        // On a terminal the end of input is a key, and the terminal takes more after it.
        if (command->kind == CONTROL_END_INPUT && !reader->terminal)
            reader->input_ended = true;
        return 1;
    }
    return 0;
}

int control_reader_end(control_reader *reader)
{
    if (reader->problem != nullptr)
        return refuse(reader, reader->problem);
    bool boundary = reader->held_size == 0 ||
                    (reader->held_size >= CONTROL_HEADER_BYTES &&
                     reader->held_size == CONTROL_HEADER_BYTES + get_control_16(reader->held + 2));
    return boundary ? 0 : refuse(reader, CONTROL_ENDS_INSIDE);
}

const char *control_reader_problem(const control_reader *reader)
{
    return reader->problem;
}
