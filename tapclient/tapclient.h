/* tapclient: the editor's side of tapline's record stream.
 *
 * A reader checks the stream and hands out each whole record, however the bytes are cut.
 * A session starts one tapline for one program, feeds the program's standard input and reads
 * its records without ever blocking, so it fits in the editor's own poll loop.
 * Every function reports misuse and failure by returning -1 (or NULL) with errno set. */
#ifndef TAPCLIENT_H
#define TAPCLIENT_H

#include <stddef.h>
#include <sys/types.h>

#if defined(__GNUC__)
#define TAP_API __attribute__((visibility("default")))
#else
#define TAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* TAP_STDERR, TAP_STOPPED and TAP_CONTINUED come only from a session that asks for them
 * (tap_launcher_set_separate_errors, tap_launcher_set_job_events). A TAP_ERROR after the
 * TAP_START record says why tapline ended the job itself; the stream then goes on to its
 * TAP_EXIT record. */
enum tap_record_kind {
    TAP_START,
    TAP_OUTPUT,
    TAP_EXIT,
    TAP_ERROR,
    TAP_STDERR,
    TAP_STOPPED,
    TAP_CONTINUED
};

struct tap_record {
    enum tap_record_kind kind;
    int sender;                /* the record's sender field (16-bit, signed) */
    int value;                 /* TAP_START: the child's id as carried; TAP_EXIT: the status as
                                   carried; TAP_STOPPED: the signal that stopped it; else 0 */
    const unsigned char *data; /* TAP_OUTPUT, TAP_STDERR: the child's bytes; TAP_ERROR: the
                                   message; else NULL; valid during the call */
    size_t size;               /* bytes at data */
};

typedef void (*tap_record_fn)(const struct tap_record *record, void *context);

struct tap_reader;

/* A reader at the start of a stream; NULL when out of memory. */
TAP_API struct tap_reader *tap_reader_new(void);

/* Takes size more bytes and calls fn (which may be NULL) once per record they complete.
 * 0, or -1 once the stream is broken (errno EPROTO; EINVAL for a NULL reader, or NULL bytes
 * with a size). */
TAP_API int tap_reader_feed(struct tap_reader *reader, const void *bytes, size_t size,
                            tap_record_fn fn, void *context);

/* End of input: 0 if the stream ended right after its exit or error record, else -1 (EPROTO). */
TAP_API int tap_reader_end(struct tap_reader *reader);

/* Why and at which byte the stream broke; NULL while it is sound. offset may be NULL. */
TAP_API const char *tap_reader_problem(const struct tap_reader *reader, unsigned long long *offset);

TAP_API void tap_reader_free(struct tap_reader *reader);

/* The program's full process id and its wait status as waitpid(2) gave it, which a tapline
 * asked for them sends in records of their own, not handed to fn: 0 with the value once its
 * record has been read, else -1 (ENODATA: none read so far; EINVAL for a NULL argument). The
 * wait status comes right before the TAP_EXIT record. */
TAP_API int tap_reader_program_id(const struct tap_reader *reader, pid_t *id);
TAP_API int tap_reader_wait_status(const struct tap_reader *reader, int *status);

struct tap_session;

/* Starts the tapline at path (NULL: the installed one) running argv[0] with the arguments that
 * follow it. NULL with errno when tapline cannot be started. */
TAP_API struct tap_session *tap_session_start(const char *path, char *const argv[]);

/* How sessions start: the tapline, the directory, the environment and the pace. Each setter
 * copies what it is given and returns 0, or -1 with errno (EINVAL, ENOMEM). A launcher may
 * start any number of sessions and may be freed while they run. */
struct tap_launcher;

/* A launcher with nothing set; NULL when out of memory. */
TAP_API struct tap_launcher *tap_launcher_new(void);

/* The tapline to start; NULL: the installed one. */
TAP_API int tap_launcher_set_server(struct tap_launcher *launcher, const char *path);

/* A command put in front of tapline, NULL-terminated and copied (NULL clears it), that runs
 * it elsewhere: the session starts argv[0] ... env TAPLINE_...=... tapline x PROGRAM ARGS,
 * with tapline named as the far side knows it ("tapline" on its PATH unless
 * tap_launcher_set_server names another). through_shell 1: the wrapper joins the words after
 * it into one line for a POSIX shell, as ssh does, and they go as one line, each word quoted to
 * arrive as it is; 0: as they are. Every call of a session goes to the far tapline as a
 * record on its standard input. EINVAL for an empty list or through_shell not 0 or 1. */
TAP_API int tap_launcher_set_wrapper(struct tap_launcher *launcher, char *const argv[],
                                     int through_shell);

/* Where tapline and the program start; NULL: the editor's own working directory. */
TAP_API int tap_launcher_set_directory(struct tap_launcher *launcher, const char *directory);

/* The program's whole environment, also where its PATH comes from; NULL: the editor's own. */
TAP_API int tap_launcher_set_environment(struct tap_launcher *launcher, char *const environment[]);

/* The pace of the sessions' tapline: at most one block of output each `milliseconds` ms, 0 to
 * 75. 0, unless set (and for tap_session_start), sends each block as soon as tapline has read
 * it; 75 asks for the designed pace. */
TAP_API int tap_launcher_set_poll_interval(struct tap_launcher *launcher, int milliseconds);

/* The program runs on a pseudo-terminal of `columns` by `rows` (1 to 65535 each) that the
 * session opens and keeps: its standard input, output and error, and its controlling terminal.
 * 0 and 0, the default, run it on pipes. */
TAP_API int tap_launcher_set_terminal(struct tap_launcher *launcher, int columns, int rows);

/* 1: output arrives as the program wrote it, carriage returns included; 0, the default: each
 * carriage return before the first NUL of a record arrives as a space. */
TAP_API int tap_launcher_set_keep_carriage_returns(struct tap_launcher *launcher, int keep);

/* One variable of the program's environment, over the editor's own or the one
 * tap_launcher_set_environment gave; value NULL unsets it. EINVAL for an empty name or one
 * holding '='. */
TAP_API int tap_launcher_set_variable(struct tap_launcher *launcher, const char *name,
                                      const char *value);

/* The most bytes a session's input queue holds (tap_session_queue): 1 MiB unless set; 0 is
 * EINVAL. */
TAP_API int tap_launcher_set_input_limit(struct tap_launcher *launcher, size_t bytes);

/* 1: when the program ends, what is left of its process group (background children) is sent
 * SIGHUP and SIGCONT, as a terminal's foreground is when its shell exits; 0, the default:
 * they are left running. */
TAP_API int tap_launcher_set_end_leftovers(struct tap_launcher *launcher, int end);

/* Starts a session as tap_session_start does, on the launcher's settings. NULL with errno
 * when tapline cannot be started or cannot enter the directory. */
TAP_API struct tap_session *tap_launcher_start(const struct tap_launcher *launcher,
                                               char *const argv[]);

TAP_API void tap_launcher_free(struct tap_launcher *launcher);

/* What to poll for input: readable when the record channel is, and while a stop is pending,
 * also when its grace ends (then pump). An epoll(7) descriptor over the channel, made at the
 * start: its number never changes; never read it. */
TAP_API int tap_session_fd(const struct tap_session *session);

/* The child's standard input, non-blocking: poll it for output after tap_session_send gave
 * EAGAIN, or while tap_session_queued is not 0. -1 (EBADF) once the input is closed on pipes;
 * on a terminal valid until tap_session_finish. */
TAP_API int tap_session_input_fd(const struct tap_session *session);

/* Reads what is there, at most 64 KiB, never waiting, and calls fn per record: 1 more to come
 * (the channel may still hold more: poll it again), 0 the stream ended soundly, -1 broken
 * (EPROTO) or failed; EBUSY from inside fn, for the same session. */
TAP_API int tap_session_pump(struct tap_session *session, tap_record_fn fn, void *context);

/* Why and at which byte the session's stream broke; NULL while it is sound. */
TAP_API const char *tap_session_problem(const struct tap_session *session,
                                        unsigned long long *offset);

/* Why the program could not be started, as tapline gave it ("PROGRAM: REASON"), from the pump
 * that delivered the error record on; or why tapline ended the job itself, the text of the first
 * TAP_ERROR after TAP_START; else NULL. Valid until tap_session_finish. */
TAP_API const char *tap_session_reason(const struct tap_session *session);

/* To the child's standard input; never blocks: the bytes taken, or -1 (EAGAIN when full,
 * EPIPE when nothing reads it any more; no SIGPIPE is raised). */
TAP_API ssize_t tap_session_send(struct tap_session *session, const void *bytes, size_t size);

/* Closes the child's standard input: the child reads end of file. On a terminal, sends the
 * terminal's end-of-file character instead (twice after a partial line), keeping the terminal:
 * later sends work and each call sends another end. With bytes queued, the end follows them,
 * at the flush that writes the last. */
TAP_API int tap_session_close_input(struct tap_session *session);

/* Queues all size bytes for the child's input, or none, and writes what the input takes now:
 * 0, or -1 with ENOBUFS (past the launcher's input limit), EPIPE (nothing reads the input any
 * more), EBADF (the input was ended). Not to be mixed with tap_session_send on one session. */
TAP_API int tap_session_queue(struct tap_session *session, const void *bytes, size_t size);

/* Queues one message, "Content-Length: N\r\n\r\n" and its body, whole or not at all, as
 * tap_session_queue does. */
TAP_API int tap_session_send_message(struct tap_session *session, const void *body, size_t size);

/* The bytes queued and not yet written. */
TAP_API size_t tap_session_queued(const struct tap_session *session);

/* Writes what the input takes of the queue now: 0, or -1 with errno (EPIPE: the queue is
 * dropped). Call it when tap_session_input_fd is writable; tap_session_pump flushes too. */
TAP_API int tap_session_flush(struct tap_session *session);

/* Asks the job to end: SIGTERM (SIGHUP on a terminal), then SIGCONT; SIGKILL to the whole
 * job when the stream has not ended after grace_milliseconds, carried out by the pump, which
 * tap_session_fd wakes for then; 0 kills at once. -1 with ESRCH once the job has ended. */
TAP_API int tap_session_stop(struct tap_session *session, int grace_milliseconds);

/* The terminal's foreground process group: the program's id while a shell waits at its
 * prompt, another while it runs a command. -1 with ENOTTY on pipes, ESRCH once the job has
 * ended. */
TAP_API pid_t tap_session_foreground_id(const struct tap_session *session);

/* The program's terminal's name ("/dev/pts/N"); NULL with ENOTTY on pipes. */
TAP_API const char *tap_session_terminal_name(const struct tap_session *session);

/* A session on a terminal: its new size; the kernel sends the program's foreground process group
 * SIGWINCH. -1 with ENOTTY for a session on pipes, EINVAL for a side outside 1 to 65535. */
TAP_API int tap_session_resize(struct tap_session *session, int columns, int rows);

/* Signals the job, held until the start record has been read: SIGHUP, SIGINT, SIGQUIT,
 * SIGTERM, SIGUSR1 and SIGUSR2 through tapline, which passes them on; every other signal from
 * 1 to 64 straight to the program's process group, never to tapline; SIGKILL, never held, to
 * the group and tapline at once. -1 with ESRCH once the job has gone, EINVAL outside 0 to 64.
 * Safe in a signal handler. */
TAP_API int tap_session_signal(struct tap_session *session, int signal_number);

/* The program's full process id, also its process group's and its session's, from the pump
 * that delivered the start record on. -1 with EAGAIN before that, ESRCH when there is no
 * program or it was reaped before its id could be learned. */
TAP_API pid_t tap_session_program_id(const struct tap_session *session);

/* tapline's process id. */
TAP_API pid_t tap_session_server_id(const struct tap_session *session);

/* Closes what is still open, waits for tapline and frees the session: tapline's exit status
 * (0 to 255, or 128 + n when signal n ended it), or -1; EBUSY from inside a callback of the
 * session's pump, the session untouched. */
TAP_API int tap_session_finish(struct tap_session *session);

/* Jobs that speak a protocol on their standard output, such as language servers. */

/* 1: the program's standard error is a pipe of its own (on a terminal too, where 0 and 1 stay
 * the terminal), its bytes delivered as TAP_STDERR records, never inside TAP_OUTPUT; 0, the
 * default: merged with its output. */
TAP_API int tap_launcher_set_separate_errors(struct tap_launcher *launcher, int separate);

/* 1: the program's standard input is /dev/null and no input pipe is made: tap_session_send,
 * tap_session_input_fd and tap_session_close_input give EBADF. EINVAL while a terminal is set,
 * as tap_launcher_set_terminal gives EINVAL while null input is set; 0, the default, undoes it. */
TAP_API int tap_launcher_set_null_input(struct tap_launcher *launcher, int null_input);

/* The program's status as waitpid(2) gave it to tapline, for WIFEXITED, WEXITSTATUS,
 * WIFSIGNALED, WTERMSIG and WCOREDUMP: 0 from the pump that delivers the TAP_EXIT record on
 * (inside its callback too). -1 with EAGAIN before that; ESRCH after an error record (nothing
 * ran); ENODATA when the stream carried no wait status (a tapline that sends none); EPROTO
 * when the stream broke before its exit record. */
TAP_API int tap_session_wait_status(const struct tap_session *session, int *status);

/* 1: TAP_STOPPED (value: the signal) and TAP_CONTINUED (value 0) records, in stream order,
 * whenever the program is stopped or continued, by anyone; 0, the default: none. */
TAP_API int tap_launcher_set_job_events(struct tap_launcher *launcher, int report);

/* Lines and messages from the program's output, fed with what TAP_OUTPUT records carry,
 * however the records cut it. Neither reader may be fed from inside its own fn (EBUSY) nor
 * freed there. */
struct tap_lines;

/* text: a line without its "\n" and a "\r" right before it, complete 1; or, of a line longer
 * than the reader's bound, a piece, complete 0. Valid during the call. */
typedef void (*tap_line_fn)(const char *text, size_t size, int complete, void *context);

/* A line reader whose pieces are at most `longest` bytes, at least 4 (else EINVAL); NULL with
 * errno. */
TAP_API struct tap_lines *tap_lines_new(size_t longest);

/* Calls fn for each line the bytes end, and for each piece of a long line, cut before a UTF-8
 * character the bound would split. 0, or -1 (EINVAL for NULL lines or fn, or NULL bytes with a
 * size; EBUSY from inside fn). */
TAP_API int tap_lines_feed(struct tap_lines *lines, const void *bytes, size_t size, tap_line_fn fn,
                           void *context);

/* End of output: the last line without "\n", if any, complete 1; the reader starts afresh. */
TAP_API int tap_lines_end(struct tap_lines *lines, tap_line_fn fn, void *context);

TAP_API void tap_lines_free(struct tap_lines *lines);

struct tap_messages;

/* body: one whole message body of a Content-Length framed stream; valid during the call. */
typedef void (*tap_message_fn)(const char *body, size_t size, void *context);

/* A message reader of bodies of at most `largest` bytes, at least 1 (else EINVAL); NULL with
 * errno. */
TAP_API struct tap_messages *tap_messages_new(size_t largest);

/* Calls fn for each body the bytes complete. 0, or -1: EPROTO for a malformed header, E2BIG
 * for a Content-Length past the bound, ENOMEM, and the same at every later feed; EINVAL for
 * NULL messages or fn, or NULL bytes with a size; EBUSY from inside fn. */
TAP_API int tap_messages_feed(struct tap_messages *messages, const void *bytes, size_t size,
                              tap_message_fn fn, void *context);

/* Why the stream broke; NULL while it is sound. The text is static. */
TAP_API const char *tap_messages_problem(const struct tap_messages *messages);

TAP_API void tap_messages_free(struct tap_messages *messages);

#ifdef __cplusplus
}
#endif

#endif
