// A session's state, shared by the files that each do one part of a session's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/wait.h>

#include "protocol/control_wire.h"
#include "protocol/reason_line.h"
#include "tapclient/input_queue.h"
#include "tapclient/record_reader.h"

// What is kept of tapline's standard error: all it writes for a failed start.
constexpr std::size_t ERRORS_KEPT = REASON_LINE_MAX;

// Until the start record, tapline may not yet have set up the passing on of signals, and one
// sent to it then would end it instead: signals asked for are held and sent with the start
// record. After an error record there is no program to signal.
enum signal_phase { SIGNALS_HELD, SIGNALS_SENT, SIGNALS_DROPPED };

// "/dev/pts/N" and its NUL, with room.
constexpr std::size_t TERMINAL_NAME_MAX = 32;

struct tap_session {
    pid_t tapline_pid;
    int tapline_pidfd; // -1 without process descriptors: then the id serves
    int records_fd;    // -1 once closed
    // What tap_session_fd gives: an epoll descriptor over the record channel and, once a stop
    // is asked for, its timer, so that the editor's poll wakes for either and no number changes.
    int wake_fd;
    int stop_timer_fd; // -1 until the first stop with a grace
    bool stop_pending; // the timer runs: at its end the pump kills the job
    int input_fd;      // -1 once closed; the terminal's master when there is one; across a
                       // wrapper, the control link: tapline's control input
    bool wrapped;      // tapline runs across a wrapper: everything goes as control records
    bool far_terminal; // across a wrapper, the far tapline opened the program's terminal
    bool input_ended;  // across a wrapper, on pipes: the end of input has been sent
    // Across a wrapper, the error record's message, for a reason line that the wrapper passes
    // on after the record.
    unsigned char error_message[RECORD_MAX_BYTES];
    std::size_t error_message_size;
    bool kill_sent;    // across a wrapper, a kill went as a record: the wrapper goes at the
                       // finish; atomic, for signals
    int terminal_fd;   // the program's terminal's master, or -1 for pipes
    bool line_open;    // the last byte sent or queued to a terminal did not end a line
    input_queue queue; // what tap_session_queue took and the input has not yet
    bool end_queued;   // on pipes: the input is closed once the queue is written
    bool input_broken; // a write of the queue found nothing reading the input
    char terminal_name[TERMINAL_NAME_MAX]; // the program's terminal, or "" on pipes
    int errors_fd;                         // tapline's standard error; -1 once it has ended
    bool stream_over;  // the stream has ended, soundly or not: nothing more is read
    bool program_over; // the exit record or an error record has been read; atomic, for signals
    bool in_callback;  // a pump is calling the editor back: no pump or finish may start
    // Read and written by tap_session_signal, which a signal handler may call.
    int signal_phase;
    std::uint64_t held_signals;
    std::uint64_t program; // the program's id and descriptor, once learned: program_id.cpp
    int program_error;     // why it could not be learned at the start record, or 0
    const char *reason;    // within `errors` or `job_problem`, once there is one
    std::size_t errors_used;
    // ERRORS_KEPT and a NUL, made only when tapline has written there: at an error record.
    char *errors;
    tap_reader reader;
    // Why tapline ended the job itself, up to its first NUL: the first such text in the stream.
    // PORT_BLOCK_SIZE and a NUL, made only when one comes.
    char *job_problem;
};

// From the pump, as the start record or an error record comes: the signals held so far are
// sent, or dropped.
void release_held_signals(tap_session *session, signal_phase phase);

// waitid(2) for tapline: through its process descriptor when there is one, else by its id.
[[nodiscard]] int wait_on_tapline(const tap_session *session, siginfo_t *ended, int options);

// Signals tapline itself: through its process descriptor when there is one, so that the
// signal reaches it or, once it has been reaped by anyone, fails with ESRCH.
[[nodiscard]] int signal_tapline(const tap_session *session, int signal_number);

// Before tap_session_finish waits: tapline, and a job whose stream is abandoned, may have
// been stopped, and then could neither end nor take the hangup.
void continue_job(const tap_session *session);

// After the error record carrying `message`: the line tapline wrote under the message on
// its standard error, without "tapline: ", becomes the session's reason.
void find_reason(tap_session *session, const unsigned char *message, std::size_t size);

// Writes what the input takes of the queue now, then ends the input when that was asked for
// and the queue is empty. 0, or -1 with errno set (EPIPE: the queue is dropped).
int flush_queue(tap_session *session);

// tap_session_close_input with bytes queued: the end goes behind them. 0, or -1 with errno.
int queue_end_of_input(tap_session *session);

// From the pump: the kill of a stop whose grace has ended; and the stop forgotten once the
// stream is over.
void carry_out_stop(tap_session *session);
void forget_stop(tap_session *session);

// From tap_session_finish, before it waits for tapline: a pending stop's grace waited out,
// at most, then the kill. The terminal is still open, so its foreground is reached too.
void end_stop_before_finish(tap_session *session);

// The record channel's wake descriptor, made at the start. 0, or -1 with errno set.
int make_wake(tap_session *session);

// Across a wrapper. One control record on the control link, whole or not at all (a record is
// smaller than PIPE_BUF, so a write of it to the pipe is): 0, or -1 with errno (EAGAIN when
// the link has no room now, EPIPE once nothing reads it).
[[nodiscard]] int send_control(tap_session *session, const control_command *command);

// Input records of up to `size` bytes, as many as the link takes now: the bytes taken, or -1
// with errno (EAGAIN when none could be).
[[nodiscard]] ssize_t send_input_records(tap_session *session, const void *bytes, std::size_t size);

// A signal for the far job, as a record; SIGKILL ends the wrapper too, so that a link that no
// longer carries records still ends the job as a lost link does. Safe in a signal handler.
[[nodiscard]] int signal_far(tap_session *session, int signal_number);

// The end of input, as a record; on pipes, the input is ended for good.
[[nodiscard]] int end_far_input(tap_session *session);

// Across a wrapper that ended before its tapline said anything: what it said on its standard
// error, its last line, becomes the session's reason.
void find_wrapper_reason(tap_session *session);

// write(2) to the child's input that never raises SIGPIPE in the editor.
ssize_t write_without_sigpipe(int fd, const void *bytes, std::size_t size);
