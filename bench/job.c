/* The bench's ways to run a job: a tapclient session at pace 0 to tapline or to the minimal
 * relay, and the floor an editor could write without either, a posix_spawn with pipes read in
 * the editor's own poll loop. */
#define _GNU_SOURCE
#include "bench/job.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Runs a job on any side behind one set of calls, choosing the path by whether the side has a
   library session. The launchers must be set up before a library job starts; after that a job goes
   from job_start through waits and pumps, which hand output to its callback, to job_finish, which
   releases and reaps it. Sending is separate and may wait for room. The launchers and the bare
   read buffer are shared by all jobs, while everything else about a job lives in its struct. */
extern char **environ;

enum { BARE_READ_BYTES = 64 * 1024, SIGNAL_BASE = 128 };

/* One slot for each library side; the bare spawn comes after them in the enum and so needs none. */
static struct tap_launcher *launchers[THROUGH_BARE_SPAWN];
/* Overwritten by the next bare read of any job, so a callback must copy what it wants to keep. */
static unsigned char bare_bytes[BARE_READ_BYTES];

const char *job_side_name(enum job_side side)
{
    static const char *const names[SIDE_COUNT] = {"tapline", "minimal relay", "bare floor"};
    return names[side];
}

int job_side_has_session(enum job_side side)
{
    return side != THROUGH_BARE_SPAWN;
}

static int use_relay(enum job_side side, const char *relay)
{
    launchers[side] = tap_launcher_new();
    if (launchers[side] == NULL || tap_launcher_set_server(launchers[side], relay) == -1 ||
        tap_launcher_set_poll_interval(launchers[side], 0) == -1)
        return -1;
    return 0;
}

int jobs_use_relays(const char *tapline, const char *minimal_relay)
{
    return use_relay(THROUGH_TAPLINE, tapline) == -1 ||
                   use_relay(THROUGH_MINIMAL_RELAY, minimal_relay) == -1
               ? -1
               : 0;
}

/* Sets up only the tapline side; the minimal relay's launcher is left as it was. */
int jobs_use_wrapper(const char *tapline, char *const wrapper[])
{
    if (use_relay(THROUGH_TAPLINE, tapline) == -1)
        return -1;
    return tap_launcher_set_wrapper(launchers[THROUGH_TAPLINE], wrapper, 0);
}

static int library_start(struct job *job, char *const argv[])
{
    job->session = tap_launcher_start(launchers[job->side], argv);
    return job->session == NULL ? -1 : 0;
}

/* Adds the flag to those already set. It belongs to this end of the pipe alone, so the program's
   own end still blocks. */
static int set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags == -1 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

static void close_pair(int ends[2])
{
    for (int i = 0; i < 2; ++i) {
        if (ends[i] != -1)
            close(ends[i]);
    }
}

/* The program's output and standard error in one pipe, as tapline relays both; the editor's
 * ends non-blocking, for its poll loop. */
static int bare_start(struct job *job, char *const argv[], int with_input)
{
    int output[2] = {-1, -1};
    int input[2] = {-1, -1};
    /* Close-on-exec keeps these descriptors out of other programs the editor starts, where a stray
       write end would hold off end of file. The copies made by dup2 below do not carry the flag. */
    if (pipe2(output, O_CLOEXEC) == -1 || (with_input && pipe2(input, O_CLOEXEC) == -1)) {
        close_pair(output);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    /* The posix_spawn calls return an error number instead of setting errno, so it is carried in
       failed, and each step runs only if those before it worked. */
    int failed = posix_spawn_file_actions_init(&actions);
    if (failed == 0) {
        failed = posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        if (failed == 0)
            failed = posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        if (failed == 0 && with_input)
            failed = posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        if (failed == 0)
            failed = posix_spawnp(&job->pid, argv[0], &actions, NULL, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    /* The editor must drop its copy of the write end, or the output would never reach end of file
       after the program exits. */
    close(output[1]);
    if (with_input)
        close(input[0]);
    job->output_fd = output[0];
    /* Stays -1 without with_input, which job_finish takes as nothing to close. */
    job->input_fd = input[1];
    if (failed == 0 && set_nonblocking(job->output_fd) == 0 &&
        (!with_input || set_nonblocking(job->input_fd) == 0))
        return 0;
    if (failed == 0)
        failed = errno;
    /* A program may already be running when set_nonblocking fails. Closing the ends first gives
       one that reads its piped input an end of file, so that waitpid can return, and it is reaped
       here because the caller gets no job to finish. */
    close(job->output_fd);
    if (with_input)
        close(job->input_fd);
    if (job->pid > 0)
        waitpid(job->pid, NULL, 0);
    /* close and waitpid may have changed errno, so the first cause is put back. */
    errno = failed;
    return -1;
}

int job_start(struct job *job, enum job_side side, char *const argv[], int with_input,
              job_bytes_fn on_bytes, void *context)
{
    memset(job, 0, sizeof *job);
    job->side = side;
    /* Zero from the memset would be a valid descriptor, so unused ones are marked -1. */
    job->pid = -1;
    job->output_fd = -1;
    job->input_fd = -1;
    job->on_bytes = on_bytes;
    job->context = context;
    return job_side_has_session(side) ? library_start(job, argv)
                                      : bare_start(job, argv, with_input);
}

int job_start_live_cat(struct job *job, enum job_side side)
{
    char *argv[] = {"cat", NULL};
    if (job_start(job, side, argv, 1, NULL, NULL) == -1)
        return -1;
    /* Pumping sets started through library_record. Output that ends before the start record makes
       job_pump return 0, which counts as failure here. The bare side skips the loop, as its spawn
       has already returned. */
    while (job_side_has_session(side) && !job->started) {
        if (job_wait(job) == -1 || job_pump(job) != 1)
            return -1;
    }
    return 0;
}

int job_fd(const struct job *job)
{
    return job_side_has_session(job->side) ? tap_session_fd(job->session) : job->output_fd;
}

/* Only leaves marks in the job: started ends the loop in job_start_live_cat, and failed makes
   job_finish return -1 whatever the status. */
static void library_record(const struct tap_record *record, void *context)
{
    struct job *job = context;
    if (record->kind == TAP_START)
        job->started = 1;
    else if (record->kind == TAP_ERROR)
        job->failed = 1;
    else if (record->kind == TAP_OUTPUT && job->on_bytes != NULL)
        job->on_bytes(record->data, record->size, job->context);
}

/* Reads until a read comes back short, which is when the pipe had no more. */
static int bare_pump(struct job *job)
{
    for (;;) {
        ssize_t got = read(job->output_fd, bare_bytes, sizeof bare_bytes);
        if (got > 0 && job->on_bytes != NULL)
            job->on_bytes(bare_bytes, (size_t)got, job->context);
        /* A full 65536 bytes may mean more is waiting, so it reads again; 100 bytes would end the
           pump with 1. If nothing was left after a full read, EAGAIN also gives 1, and only a read
           of 0 means the end. */
        if (got == (ssize_t)sizeof bare_bytes || (got == -1 && errno == EINTR))
            continue;
        if (got > 0 || (got == -1 && errno == EAGAIN))
            return 1;
        return got == 0 ? 0 : -1;
    }
}

int job_pump(struct job *job)
{
    return job_side_has_session(job->side) ? tap_session_pump(job->session, library_record, job)
                                           : bare_pump(job);
}

static int wait_for(int fd, short events)
{
    struct pollfd watched = {fd, events, 0};
    for (;;) {
        int ready = poll(&watched, 1, JOB_WAIT_MS);
        /* Also reached on a hang-up or error with no data, so the end of output wakes the caller
           and the next read reports it. */
        if (ready == 1)
            return 0;
        if (ready == 0)
            errno = ETIMEDOUT;
        /* Only an interrupted poll goes round again, with the full JOB_WAIT_MS anew. */
        if (ready == 0 || errno != EINTR)
            return -1;
    }
}

int job_wait(const struct job *job)
{
    return wait_for(job_fd(job), POLLIN);
}

/* Waits before each pump, since a pump with nothing to read also returns 1 and the loop would
   otherwise spin. */
int job_drain(struct job *job)
{
    int more = 1;
    while (more == 1) {
        if (job_wait(job) == -1)
            return -1;
        more = job_pump(job);
    }
    return more;
}

/* Keeps going after partial writes: if 4 of 10 bytes are taken, the next call offers the other 6.
   An interrupted write is retried at once, a full pipe waits for room, and anything else fails
   with part of the bytes perhaps already sent. */
int job_send(struct job *job, const void *bytes, size_t size)
{
    const char *left = bytes;
    while (size > 0) {
        ssize_t put = job_side_has_session(job->side) ? tap_session_send(job->session, left, size)
                                                      : write(job->input_fd, left, size);
        if (put > 0) {
            left += put;
            size -= (size_t)put;
        } else if (put == 0 || (errno != EINTR && errno != EAGAIN)) {
            return -1;
        } else if (errno == EAGAIN) {
            int fd = job_side_has_session(job->side) ? tap_session_input_fd(job->session)
                                                     : job->input_fd;
            if (wait_for(fd, POLLOUT) == -1)
                return -1;
        }
    }
    return 0;
}

int job_close_input(struct job *job)
{
    if (job_side_has_session(job->side))
        return tap_session_close_input(job->session);
    int closed = close(job->input_fd);
    /* Keeps job_finish from closing the number again, when it may already belong to another file. */
    job->input_fd = -1;
    return closed;
}

/* Drain the job first: on the bare side the read end closes here, and a program still writing
   would be cut off. The input closes before waitpid so that a program such as cat sees its end and
   exits. Death by signal 9 gives 137. */
int job_finish(struct job *job)
{
    if (job_side_has_session(job->side)) {
        int status = tap_session_finish(job->session);
        return job->failed ? -1 : status;
    }
    close(job->output_fd);
    if (job->input_fd != -1)
        close(job->input_fd);
    int wait_status;
    while (waitpid(job->pid, &wait_status, 0) == -1) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : SIGNAL_BASE + WTERMSIG(wait_status);
}

int job_run(enum job_side side, char *const argv[], job_bytes_fn on_bytes, void *context)
{
    struct job job;
    if (job_start(&job, side, argv, 0, on_bytes, context) == -1)
        return -1;
    /* The job is finished even when draining failed, so that its descriptors and process are not
       left behind; the failure still decides the result. */
    int drained = job_drain(&job);
    int status = job_finish(&job);
    return drained == -1 ? -1 : status;
}
