/* One job as the bench's editor runs it, started through the library at pace 0 (its relay
 * tapline or the minimal relay) or by a bare posix_spawn with pipes, behind the same few calls:
 * every figure then does the same editor's work on each side, and only the way to the program
 * differs. */
#ifndef BENCH_JOB_H
#define BENCH_JOB_H

#include <stddef.h>
#include <sys/types.h>

#include "tapclient/tapclient.h"

enum job_side { THROUGH_TAPLINE, THROUGH_MINIMAL_RELAY, THROUGH_BARE_SPAWN, SIDE_COUNT };

/* The program's output as the editor reads it, in the pieces the reads give. */
typedef void (*job_bytes_fn)(const unsigned char *bytes, size_t size, void *context);

struct job {
    enum job_side side;
    struct tap_session *session; /* through the library */
    pid_t pid;                   /* through a bare spawn: the program, its output and input */
    int output_fd;
    int input_fd;
    job_bytes_fn on_bytes;
    void *context;
    int started; /* the library's start record has been read */
    int failed;  /* the library's stream was an error record */
};

/* How long any wait of the bench may last before the run is given up as hung. */
enum { JOB_WAIT_MS = 30000 };

/* "tapline", "minimal relay" or "bare floor". */
const char *job_side_name(enum job_side side);

/* Whether the side's jobs go through a library session. */
int job_side_has_session(enum job_side side);

/* Library jobs start TAPLINE or MINIMAL_RELAY at pace 0. 0, or -1 with
 * errno. */
int jobs_use_relays(const char *tapline, const char *minimal_relay);

/* Library jobs of the tapline side start TAPLINE through the command `wrapper` (its words passed
 * as they are), at pace 0. 0, or -1 with errno. */
int jobs_use_wrapper(const char *tapline, char *const wrapper[]);

/* Starts argv[0], looked up on PATH. Its input is a pipe the editor holds; without with_input
 * the bare spawn leaves it the editor's own instead, for a program that reads none. on_bytes
 * (may be NULL) gets the output. 0, or -1 with errno and nothing left to finish. */
int job_start(struct job *job, enum job_side side, char *const argv[], int with_input,
              job_bytes_fn on_bytes, void *context);

/* A cat that is running and waiting on its input; through the library, once its start record
 * has been read, as an editor's live session has it. 0, or -1. */
int job_start_live_cat(struct job *job, enum job_side side);

/* The descriptor to poll for POLLIN. */
int job_fd(const struct job *job);

/* Reads what is there without waiting: 1 more to come, 0 the output has ended, -1 failed. */
int job_pump(struct job *job);

/* Waits until job_fd is readable: 0, or -1 (ETIMEDOUT after JOB_WAIT_MS). */
int job_wait(const struct job *job);

/* Pumps until the output ends: 0, or -1. */
int job_drain(struct job *job);

/* All of the bytes to the program's input, waiting while its pipe is full: 0, or -1. */
int job_send(struct job *job, const void *bytes, size_t size);

int job_close_input(struct job *job);

/* Closes what is open and waits for the job: its exit status (128 + n after signal n), or -1. */
int job_finish(struct job *job);

/* job_start, job_drain and job_finish: the status, or -1. */
int job_run(enum job_side side, char *const argv[], job_bytes_fn on_bytes, void *context);

#endif
