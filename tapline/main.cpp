// tapline: runs one child program for the editor and relays its output and exit status as
// a stream of records on standard output.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/descriptor.h"
#include "common/fd_io.h"
#include "protocol/switch_settings.h"
#include "protocol/terminal_size.h"
#include "tapline/channel.h"
#include "tapline/child_start.h"
#include "tapline/control_input.h"
#include "tapline/own_terminal.h"
#include "tapline/pace_setting.h"
#include "tapline/program.h"
#include "tapline/program_terminal.h"
#include "tapline/record_stream.h"
#include "tapline/relay.h"
#include "tapline/signals.h"
#include "tapline/start_failure.h"
#include "tapline/switch_setting.h"
#include "tapline/terminal_size_setting.h"

namespace {

// What tapline takes from the way it was started, before it makes a descriptor or a child.
// take_start alone makes one, and every later step needs a part of it, so nothing can
// run before it.
struct start_settings {
    pid_t self;
    start_signals child_signals; // what the child is to start with
    int pace_ms;
    bool terminal;      // the child runs on the terminal whose master is standard input
    bool keep_cr;       // output goes out as the child wrote it
    bool end_leftovers; // what is left of the child's group is hung up at its end
    bool control;       // standard input carries the editor's control records
    bool open_terminal; // tapline opens a terminal of `columns` by `rows` for the child
    int columns;
    int rows;
    bool full_status;     // a program-id and a wait-status record
    bool separate_errors; // the child's standard error apart, as standard-error records
    bool job_events;      // stopped and continued records
};

// What the child writes into: a pipe, or the terminal whose master tapline reads.
struct child_pipe {
    int read_fd;
    int write_fd;
};

// The child's standard input when tapline writes it: a pipe's read end for the child and its
// write end for tapline, or the terminal's master. -1 each when the child reads tapline's own.
struct child_input {
    int child_fd = -1;
    int own_fd = -1;
};

// tapline's run state, built here and handed, a part at a time, to the steps that need it.
struct run_state {
    start_settings start;
    port_record record_buffer; // the start record, or the one error record
    child_pipe output_pipe;
    child_pipe error_pipe; // the child's standard error apart, or -1 and -1: merged
    child_input input;
    control_input control;
    child_run child;
};

// The one error record is all the stream says; standard error gets the same text, for
// whoever watches the editor's terminal, and the reason under it.
[[noreturn]] void fatal(port_record *record_buffer, const char *message, const char *what,
                        const char *reason)
{
    // The plain copy goes first: a failed send ends tapline at once, and standard error
    // may then be the only place the reason shows.
    write_start_failure(message, what, reason);
    int length = error_record(record_buffer, getpid(), message);
    send_record(record_buffer, length);
    _exit(STATUS_FATAL);
}

start_settings take_start()
{
    // Before any descriptor is made: a closed 0, 1 or 2 would be the number the pipe got.
    hold_standard_descriptors();
    start_settings start;
    start.self = getpid();
    // Before anything changes a signal: the child starts with them as tapline was started.
    start.child_signals = take_signals();
    // Taken out of the environment before the child gets it.
    start.pace_ms = take_pace_setting();
    start.terminal = take_switch(TERMINAL_VARIABLE);
    start.keep_cr = take_switch(KEEP_CR_VARIABLE);
    start.end_leftovers = take_switch(END_LEFTOVERS_VARIABLE);
    start.full_status = take_switch(FULL_STATUS_VARIABLE);
    start.separate_errors = take_switch(SEPARATE_ERRORS_VARIABLE);
    start.job_events = take_switch(JOB_EVENTS_VARIABLE);
    start.control = take_switch(CONTROL_VARIABLE);
    start.open_terminal = take_terminal_size_setting(&start.columns, &start.rows);
    // Standard input is the control input then, never a master.
    if (start.control || start.open_terminal)
        start.terminal = false;
    return start;
}

// Its read end is kept from every child. It holds one read at the run's pace.
child_pipe open_child_pipe(int pace_ms, port_record *record_buffer)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == -1)
        fatal(record_buffer, PIPE_FAILED, PIPE_ERROR, std::strerror(errno));
    // A size the kernel refuses leaves the pipe as it was made: a read then takes less.
    best_effort(fcntl(ends[1], F_SETPIPE_SZ, pipe_read_bytes(pace_ms)));
    // The read end is tapline's own open file, apart from the child's write end: the relay
    // reads it again without a poll after a full read, and must find it empty rather than
    // wait.
    if (fcntl(ends[0], F_SETFL, O_NONBLOCK) == -1)
        fatal(record_buffer, PIPE_FAILED, PIPE_ERROR, std::strerror(errno));
    return {ends[0], ends[1]};
}

// The child's side of the terminal whose master the editor gave as standard input; tapline
// reads the master, and no pipe is made.
child_pipe open_child_terminal(port_record *record_buffer)
{
    int other_side = open_program_terminal(STDIN_FILENO);
    if (other_side == -1)
        fatal(record_buffer, SPAWN_FAILED, TERMINAL_VARIABLE,
              errno == ENOTTY ? NOT_A_TERMINAL_MASTER : std::strerror(errno));
    return {STDIN_FILENO, other_side};
}

// The program-id record, when the editor asked for it, right after the start record.
void send_program_id(const start_settings *start, pid_t child)
{
    if (!start->full_status)
        return;
    extended_record record;
    send_record(record.bytes, wide_extended(&record, start->self, EXTENDED_PROGRAM_ID, child));
}

// The wait-status record right before the exit record; none when the wait itself failed.
void send_wait_status(const start_settings *start, const child_run *child)
{
    if (!start->full_status || child->wait_status == NO_WAIT_STATUS)
        return;
    extended_record record;
    send_record(record.bytes,
                wide_extended(&record, start->self, EXTENDED_WAIT_STATUS, child->wait_status));
}

// The relay's side of the child's standard error, when it has a pipe of its own: tapline keeps
// no write end of it, so the pipe ends once no process of the job holds it.
void relay_errors_apart(run_state *run)
{
    close_open(&run->error_pipe.write_fd);
    error_relay *errors = &run->child.errors;
    errors->fd = run->error_pipe.read_fd;
    errors->read_bytes = pipe_read_bytes(run->start.pace_ms);
    errors->sender = run->start.self;
    errors->keep_cr = run->start.keep_cr;
}

// A terminal tapline opens itself: its master is read for the output and written for the
// input, and the child runs on the other side.
child_pipe open_own(const start_settings *start, port_record *record_buffer)
{
    own_terminal terminal;
    if (open_own_terminal(start->columns, start->rows, &terminal) == -1)
        fatal(record_buffer, SPAWN_FAILED, OPEN_TERMINAL_VARIABLE, std::strerror(errno));
    return {terminal.master, terminal.other_side};
}

// The pipe tapline writes the input records' bytes into; its own end never waits, so that a
// child that does not read holds back the control input and nothing else.
child_input open_input_pipe(port_record *record_buffer)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == -1 || fcntl(ends[1], F_SETFL, O_NONBLOCK) == -1)
        fatal(record_buffer, PIPE_FAILED, PIPE_ERROR, std::strerror(errno));
    child_input input;
    input.child_fd = ends[0];
    input.own_fd = ends[1];
    return input;
}

child_pipe open_output(run_state *run)
{
    if (run->start.open_terminal)
        return open_own(&run->start, &run->record_buffer);
    if (run->start.terminal)
        return open_child_terminal(&run->record_buffer);
    return open_child_pipe(run->start.pace_ms, &run->record_buffer);
}

} // namespace

int main(int argc, char *argv[])
{
    run_state run;
    run.start = take_start();
    run.output_pipe = open_output(&run);
    bool on_terminal = run.start.terminal || run.start.open_terminal;
    run.error_pipe = run.start.separate_errors
                         ? open_child_pipe(run.start.pace_ms, &run.record_buffer)
                         : child_pipe{-1, -1};
    if (run.start.control && run.start.open_terminal)
        run.input.own_fd = run.output_pipe.read_fd;
    else if (run.start.control)
        run.input = open_input_pipe(&run.record_buffer);
    // Held from before the start: without a process descriptor the end is learned from SIGCHLD,
    // and one that came before the signalfd would be lost, and the end with it.
    hold_child_end_signals();

    int pidfd = -1;
    pid_t child = start_child(run.output_pipe.write_fd, run.error_pipe.write_fd, run.input.child_fd,
                              on_terminal, argc, argv, &run.start.child_signals, &pidfd);
    close_kept(run.input.child_fd);
    // tapline keeps its own copy of the terminal's other side, as of the pipe's write end, until
    // the exit record: a program that closes every descriptor of it and opens /dev/tty again
    // later would otherwise find the master reporting the end, and what it wrote then lost.
    if (child == -1) {
        if (argc <= PROGRAM_ARG)
            fatal(&run.record_buffer, SPAWN_FAILED, NO_PROGRAM_NAMED, nullptr);
        fatal(&run.record_buffer, SPAWN_FAILED, argv[PROGRAM_ARG], std::strerror(errno));
    }
    run.child.sender = run.start.self;
    run.child.read_fd = run.output_pipe.read_fd;
    watch_child_end(&run.child.end, child, pidfd);
    run.child.pace_ms = run.start.pace_ms;
    run.child.terminal = on_terminal;
    run.child.keep_cr = run.start.keep_cr;
    run.child.end_leftovers = run.start.end_leftovers;
    if (run.start.separate_errors)
        relay_errors_apart(&run);
    // Without a signalfd the events go unsent; the child runs all the same.
    if (run.start.job_events)
        best_effort(watch_job_events(&run.child.events, &run.child.end));
    pass_signals_to(&run.child.end);
    int length = start_record(&run.record_buffer, run.start.self, child);
    send_record(&run.record_buffer, length);
    send_program_id(&run.start, child);
    if (run.start.control) {
        control_input_start(&run.control, run.start.self, child, run.input.own_fd,
                            run.start.open_terminal ? run.output_pipe.read_fd : -1);
        run.child.control = &run.control;
    }

    relay_output(&run.child);

    close_kept(run.output_pipe.write_fd);
    if (!run.start.terminal)
        close_kept(run.output_pipe.read_fd);
    // The pipe's end, unless an end of input closed it already.
    if (!on_terminal && run.child.control != nullptr)
        close_kept(run.control.input_fd);
    send_wait_status(&run.start, &run.child);
    unsigned char exit_bytes[EXIT_RECORD_BYTES];
    length = exit_record(exit_bytes, run.start.self, run.child.status);
    send_record(exit_bytes, length);
    // The exit status keeps the low 8 bits.
    _exit(run.child.status);
}
