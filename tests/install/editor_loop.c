/* An editor's use of the installed tapclient library, written in C99 against the installed
   header: it drives real children through the installed tapline in a poll loop, and reads
   streams made by hand. Usage: editor_loop TAPLINE. Every mismatch is named on standard
   error, and the status is 1 if there was one. */
#define _POSIX_C_SOURCE 200809L

#include <tapclient.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define OUTPUT_CAP 4096
#define TRANSCRIPT_CAP 1024
#define SESSION_SECONDS 30 /* far beyond what any case needs on a loaded machine */
#define POLL_MS 1000

static int mismatches;

static void mismatch(const char *name, const char *what)
{
    fprintf(stderr, "editor_loop: %s: %s\n", name, what);
    ++mismatches;
}

/* What a session's records said. */
struct session_seen {
    int starts;
    int exits;
    int errors;
    int records;
    int first_kind;
    int sender;
    int senders_agree;
    int exit_value;
    int stray_value; /* an output or error record with a value other than 0 */
    char output[OUTPUT_CAP];
    size_t output_size;
    size_t error_size;
};

static void collect_session(const struct tap_record *record, void *context)
{
    struct session_seen *seen = context;
    if (seen->records++ == 0) {
        seen->first_kind = (int)record->kind;
        seen->sender = record->sender;
    } else if (record->sender != seen->sender) {
        seen->senders_agree = 0;
    }
    switch (record->kind) {
    case TAP_START: ++seen->starts; break;
    case TAP_OUTPUT:
        if (record->value != 0)
            seen->stray_value = 1;
        if (seen->output_size + record->size < OUTPUT_CAP) {
            memcpy(seen->output + seen->output_size, record->data, record->size);
            seen->output_size += record->size;
        }
        seen->output[seen->output_size] = '\0';
        break;
    case TAP_EXIT:
        ++seen->exits;
        seen->exit_value = record->value;
        break;
    case TAP_ERROR:
        if (record->value != 0)
            seen->stray_value = 1;
        ++seen->errors;
        seen->error_size = record->size;
        break;
    case TAP_STDERR: /* asked for by no session here */
    case TAP_STOPPED:
    case TAP_CONTINUED: break;
    }
}

/* One step of the editor's side of a conversation, taken once the child's output so far
   holds `after`. */
enum step_kind { STEP_END, STEP_SEND, STEP_CLOSE_INPUT, STEP_SIGNAL };

struct step {
    const char *after;
    enum step_kind kind;
    const char *text; /* STEP_SEND: the bytes for the child's standard input */
};

struct session_case {
    const char *name;
    const char *program;
    const char *script; /* given to the program as -c SCRIPT, or NULL for no arguments */
    struct step steps[4];
    const char *output; /* all the child wrote, in order */
    int error_record;   /* the stream is one error record, for a program that cannot start */
    int status;         /* tapline's status, and the exit record's value when there is one */
};

static const struct session_case session_cases[] = {
    {"ConversationOverStandardInput",
     "/bin/sh",
     "echo ready; while read line; do echo \"got $line\"; done; exit 7",
     {{"ready\n", STEP_SEND, "one\n"},
      {"got one\n", STEP_SEND, "two\n"},
      {"got two\n", STEP_CLOSE_INPUT, NULL},
      {NULL, STEP_END, NULL}},
     "ready\ngot one\ngot two\n",
     0,
     7},
    {"StandardErrorAndStatusPassedThrough",
     "/bin/sh",
     "echo out; echo err >&2; exit 42",
     {{NULL, STEP_END, NULL}},
     "out\nerr\n",
     0,
     42},
    {"InterruptThroughTheSession",
     "/bin/sh",
     "echo ready; exec sleep 30",
     {{"ready\n", STEP_SIGNAL, NULL}, {NULL, STEP_END, NULL}},
     "ready\n",
     0,
     128 + SIGINT},
    {"ProgramThatCannotStart",
     "/nonexistent/mern-editor-loop-child",
     NULL,
     {{NULL, STEP_END, NULL}},
     "",
     1,
     254},
};

static double now_seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Sends all of `text`, waiting a little whenever the child's input is full. */
static int send_all(struct tap_session *session, const char *text, double deadline)
{
    size_t size = strlen(text);
    size_t sent = 0;
    while (sent < size) {
        ssize_t taken = tap_session_send(session, text + sent, size - sent);
        if (taken >= 0) {
            sent += (size_t)taken;
            continue;
        }
        if (errno != EAGAIN || now_seconds() > deadline)
            return -1;
        poll(NULL, 0, 10);
    }
    return 0;
}

static int take_step(struct tap_session *session, const struct step *step, double deadline)
{
    switch (step->kind) {
    case STEP_SEND: return send_all(session, step->text, deadline);
    case STEP_CLOSE_INPUT: return tap_session_close_input(session);
    case STEP_SIGNAL: return tap_session_signal(session, SIGINT);
    case STEP_END: break;
    }
    return 0;
}

static void run_session_case(const char *tapline, const struct session_case *c)
{
    char *argv[4];
    struct session_seen seen;
    struct tap_session *session;
    const struct step *step = c->steps;
    double deadline = now_seconds() + SESSION_SECONDS;
    int pumped = 1;
    int status;

    argv[0] = (char *)c->program;
    argv[1] = c->script ? "-c" : NULL;
    argv[2] = (char *)c->script;
    argv[3] = NULL;
    memset(&seen, 0, sizeof seen);
    seen.senders_agree = 1;
    seen.first_kind = -1;

    session = tap_session_start(tapline, argv);
    if (!session) {
        mismatch(c->name, strerror(errno));
        return;
    }
    while (pumped == 1) {
        struct pollfd ready;
        while (step->kind != STEP_END && (!step->after || strstr(seen.output, step->after))) {
            if (take_step(session, step, deadline) != 0)
                mismatch(c->name, "a step on the session failed");
            ++step;
        }
        if (now_seconds() > deadline) {
            mismatch(c->name, "the session did not end in time");
            tap_session_signal(session, SIGKILL);
            break;
        }
        ready.fd = tap_session_fd(session);
        ready.events = POLLIN;
        if (poll(&ready, 1, POLL_MS) < 0 && errno != EINTR) {
            mismatch(c->name, strerror(errno));
            break;
        }
        pumped = tap_session_pump(session, collect_session, &seen);
    }
    status = tap_session_finish(session);

    if (pumped == -1)
        mismatch(c->name, "the stream broke");
    if (step->kind != STEP_END)
        mismatch(c->name, "the output a step waited for never came");
    if (strcmp(seen.output, c->output) != 0)
        mismatch(c->name, "the child's output differs");
    if (!seen.senders_agree || seen.stray_value)
        mismatch(c->name, "a record's sender or value is wrong");
    if (c->error_record) {
        if (seen.records != 1 || seen.errors != 1 || seen.error_size == 0)
            mismatch(c->name, "the stream is not one error record with a message");
    } else {
        if (seen.first_kind != TAP_START || seen.starts != 1 || seen.exits != 1 || seen.errors)
            mismatch(c->name, "the stream is not a start record, output and one exit record");
        if (seen.exit_value != c->status)
            mismatch(c->name, "the exit record's status differs");
    }
    if (status != c->status)
        mismatch(c->name, "tap_session_finish returned another status");
}

/* A record in the wire form, for the hand-made streams. */
#define START(sender, pid) FIELD(sender), 2, 0, FIELD(pid)
#define EXIT(sender, status) FIELD(sender), 0xFF, 0xFF, FIELD(status)
#define FIELD(v) (unsigned char)((v)&0xFF), (unsigned char)(((v) >> 8) & 0xFF)

static const unsigned char sound_stream[] = {START(-2, 4712), FIELD(-2), 3, 0, 'h', 'i', '\n',
                                             EXIT(-2, 5)};
static const unsigned char after_exit_stream[] = {
    START(300, 9), EXIT(300, 0), FIELD(300), 1, 0, 'x'};
static const unsigned char error_stream[] = {FIELD(77), 12,  0,   's', 'p', 'a', 'w', 'n',
                                             ' ',       'f', 'a', 'i', 'l', 'e', 'd'};
static const unsigned char cut_stream[] = {START(1, 2), FIELD(1), 4, 0, 'a', 'b'};

struct reader_case {
    const char *name;
    const unsigned char *bytes;
    size_t size;
    const char *transcript; /* the records, as transcribe() writes them */
    int fed;                /* what tap_reader_feed returned last */
    int ended;              /* what tap_reader_end returned */
    const char *problem;    /* NULL for a sound stream */
    unsigned long long offset;
};

static const struct reader_case reader_cases[] = {
    {"SoundStream", sound_stream, sizeof sound_stream,
     "start -2 4712; output -2 \"hi\n\"; exit -2 5; ", 0, 0, NULL, 0},
    {"RecordAfterExit", after_exit_stream, sizeof after_exit_stream, "start 300 9; exit 300 0; ",
     -1, -1, "record after the exit record", 12},
    {"ErrorRecord", error_stream, sizeof error_stream, "error 77 \"spawn failed\"; ", 0, 0, NULL,
     0},
    {"CutInsideRecord", cut_stream, sizeof cut_stream, "start 1 2; ", 0, -1,
     "stream ends inside a record", 12},
};

struct transcript {
    char text[TRANSCRIPT_CAP];
    size_t size;
};

static void transcribe(const struct tap_record *record, void *context)
{
    struct transcript *t = context;
    size_t room = TRANSCRIPT_CAP - t->size;
    int n = 0;
    switch (record->kind) {
    case TAP_START:
        n = snprintf(t->text + t->size, room, "start %d %d; ", record->sender, record->value);
        break;
    case TAP_EXIT:
        n = snprintf(t->text + t->size, room, "exit %d %d; ", record->sender, record->value);
        break;
    case TAP_OUTPUT:
    case TAP_ERROR:
        n = snprintf(t->text + t->size, room, "%s %d \"%.*s\"; ",
                     record->kind == TAP_OUTPUT ? "output" : "error", record->sender,
                     (int)record->size, (const char *)record->data);
        break;
    case TAP_STDERR:
    case TAP_STOPPED:
    case TAP_CONTINUED:
        n = snprintf(t->text + t->size, room, "kind %d %d; ", (int)record->kind, record->value);
        break;
    }
    if (n > 0 && (size_t)n < room)
        t->size += (size_t)n;
}

/* Feeds the stream in pieces of `piece` bytes, as they might come off a pipe. */
static void run_reader_case(const struct reader_case *c, size_t piece)
{
    struct tap_reader *reader = tap_reader_new();
    struct transcript t;
    unsigned long long offset = 0;
    const char *problem;
    size_t at;
    int fed = 0;
    int ended;

    if (!reader) {
        mismatch(c->name, "tap_reader_new failed");
        return;
    }
    memset(&t, 0, sizeof t);
    for (at = 0; at < c->size && fed == 0; at += piece) {
        size_t size = c->size - at < piece ? c->size - at : piece;
        fed = tap_reader_feed(reader, c->bytes + at, size, transcribe, &t);
    }
    ended = tap_reader_end(reader);
    problem = tap_reader_problem(reader, &offset);

    if (strcmp(t.text, c->transcript) != 0)
        mismatch(c->name, "the records read differ");
    if (fed != c->fed || ended != c->ended)
        mismatch(c->name, "tap_reader_feed or tap_reader_end returned otherwise");
    if (c->problem ? !problem || strcmp(problem, c->problem) != 0 || offset != c->offset
                   : problem != NULL)
        mismatch(c->name, "the problem or its offset differs");
    tap_reader_free(reader);
}

int main(int argc, char **argv)
{
    size_t i;
    if (argc != 2) {
        fputs("usage: editor_loop TAPLINE\n", stderr);
        return 2;
    }
    /* The interrupt must reach the child at its default disposition, whatever this program
       was started with, since tapline and the child inherit it. */
    signal(SIGINT, SIG_DFL);

    for (i = 0; i < sizeof reader_cases / sizeof reader_cases[0]; ++i) {
        run_reader_case(&reader_cases[i], reader_cases[i].size);
        run_reader_case(&reader_cases[i], 1);
    }
    for (i = 0; i < sizeof session_cases / sizeof session_cases[0]; ++i)
        run_session_case(argv[1], &session_cases[i]);

    if (mismatches)
        return 1;
    puts("editor_loop: every session and stream read as expected");
    return 0;
}
