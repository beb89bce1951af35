// The built tapline run as an editor would, careful or careless, on the process harness; its
// stream decoded with the project's record reader.
#pragma once

#include "tests/process_harness.h"
#include "tests/tapclient_records.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// What tapline's standard output is.
enum channel_kind {
    CHANNEL_PIPE,
    CHANNEL_NONBLOCKING_PIPE,   // both ends O_NONBLOCK, as pipe2 makes them, and small
    CHANNEL_NONBLOCKING_SOCKET, // a non-blocking socketpair with a small send buffer
    CHANNEL_FULL_DEVICE,        // /dev/full: every write fails with ENOSPC
};

struct tapline_options {
    std::string input;                // written to tapline's standard input
    bool hold_input = false;          // keep standard input open until the stream has ended
    std::vector<std::string> lead_in; // a command, found on PATH, that runs tapline
    channel_kind channel = CHANNEL_PIPE;
    bool errors_on_channel = false; // standard error is the channel as well (2>&1)
    int read_pause_ms = 0;          // a slow editor: the pause before each small read
    int standard_input = -1;        // the test's descriptor to be tapline's standard input, in
        // place of a pipe; the test keeps it, and `input` is not written
};

struct tapline_run {
    pid_t tapline_pid = -1;
    std::string stream; // every byte of standard output
    std::string errors; // every byte of standard error
    int status = -1;    // exit status, or 128 + signal
    std::vector<seen_record> records;
    std::string reader_error;   // empty when the reader found the stream sound
    std::string output() const; // the output records' data, joined
};

// A tapline under way, held as the editor holds it: its `out` is the editor's end of the channel.
void start_tapline(live_program *tapline, const std::vector<std::string> &args,
                   const tapline_options &options = {});

// The output records' data in what has been read of the stream so far.
std::string output_so_far(const live_program &tapline);

// Reads the stream until the output records so far hold `text`. Returns false when the
// stream ends first or the deadline passes.
bool read_until_output(live_program *tapline, const std::string &text);

// The editor goes away: it closes its end of the channel.
void drop_channel(live_program *tapline);

// Reads the rest of both outputs, waits for tapline and decodes the stream.
tapline_run finish_tapline(live_program *tapline);

tapline_run run_tapline(const std::vector<std::string> &args, const tapline_options &options = {});

// A sound normal stream: start, output records of 1 to 512 bytes, exit with `status`, and the
// tapline ended with the low 8 bits of it; one sender, tapline's.
void expect_normal_stream(const tapline_run &run, int status);

// The low 16 bits of `value`, as a record's field carries them.
int16_t low_16_bits(long value);

// tapline's arguments for the test child doing `steps`: element 1, the child, its steps.
std::vector<std::string> child_steps(const std::vector<std::string> &steps);

// The test child as a lead-in: it does `steps` (signals, descriptors, limits) and then runs
// tapline in its place, which so starts with what the steps set up.
std::vector<std::string> lead_in_steps(const std::vector<std::string> &steps);
