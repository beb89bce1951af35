// The control input: with TAPLINE_CONTROL, tapline's standard input carries the editor's
// records for a program it cannot reach itself (input, end of input, signals, resizes, stops),
// and the relay carries each out next to the program. One entry of the relay's poll serves it:
// the control input while records may be taken, the program's input while a record's bytes
// wait for room there, so that nothing is held past one record.
#pragma once

#include <cstddef>
#include <poll.h>
#include <sys/types.h>

#include "tapline/control_reader.h"

// The most one read of the control input takes.
constexpr std::size_t CONTROL_READ_BYTES = 8 * CONTROL_RECORD_MAX;

struct control_input {
    control_reader reader;
    unsigned char read[CONTROL_READ_BYTES]; // what the last read took
    std::size_t read_size;
    std::size_t read_at; // how much of it the reader has taken
    long sender;         // tapline's id, for the job-problem record
    pid_t group;         // the program's id, which its process group has
    int input_fd;        // the program's input: tapline's end of its pipe, or the master; -1
    int master;          // the program's terminal, or -1 on pipes
    bool line_open;      // on a terminal, the last input byte did not end a line
    const unsigned char *waiting; // input bytes of a record that the input had no room for
    std::size_t waiting_size;
    bool end_waiting;  // an end of input on a terminal that had no room for it
    bool reading;      // records are taken; false after the end or a malformed one
    long stop_kill_at; // a stop's kill, on the monotonic clock in ms; -1 for none
};

// Starts reading records for the program `group`, whose input is `input_fd` (a pipe that
// tapline owns, made non-blocking, or the terminal's master `master`, -1 on pipes).
void control_input_start(control_input *control, long sender, pid_t group, int input_fd,
                         int master);

// Sets the relay's entry for the control input, and returns `timeout` or, sooner, when a
// stop's grace ends.
int control_watch(control_input *control, pollfd *entry, int timeout);

// After a poll: carries out what the entry found ready and a stop whose grace has ended.
// `program_ended` says the relay has seen the program end, after which the end of the
// control input only ends the reading. At the end of the control input at a record
// boundary while the program runs, the job is hung up and tapline ends as when the record
// channel is lost.
void carry_out_control(control_input *control, short revents, bool program_ended);
