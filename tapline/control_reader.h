// The control input: the records the library writes on tapline's standard input when it cannot
// reach the program's own descriptors, as with a wrapper in between. The reader is fed the
// bytes as they come, in any cut, holds at most one record, and hands out each record whole and
// checked, so that nothing of a malformed one is ever carried out.
#pragma once

#include <cstddef>

#include "protocol/control_wire.h"

struct control_reader {
    unsigned char held[CONTROL_RECORD_MAX]; // the record under way
    std::size_t held_size;
    bool terminal;       // the program runs on a terminal tapline opened
    bool input_ended;    // a CONTROL_END_INPUT closed the program's input pipe
    const char *problem; // the first malformed record's, for good once set
};

// A reader at the start of the control input, for a program on a terminal or on pipes.
void control_reader_start(control_reader *reader, bool terminal);

// Takes bytes from `bytes` up to the end of the next whole record, and says in `*taken` how
// many. Returns 1 with that record in `*command` (its input bytes held by the reader until
// the next call), 0 when every byte was taken and no record is whole yet, or -1 with errno
// EPROTO when the record is malformed: control_reader_problem then says why, and every later
// call fails alike. A caller that cannot carry out a command yet stops feeding until it can.
int control_reader_take(control_reader *reader, const unsigned char *bytes, std::size_t size,
                        std::size_t *taken, control_command *command);

// The control input has ended: 0 at a record boundary, where it means the editor's side of the
// link has gone; -1 with errno EPROTO inside a record or after a malformed one.
int control_reader_end(control_reader *reader);

// Why the control input was refused, one of the CONTROL_* texts, or nullptr.
const char *control_reader_problem(const control_reader *reader);
