/* The bench's round trip of one line through cat: written to cat's input, and timed until cat's
 * echo of it is back. Through TAPLINE the line goes in through a tapclient session and
 * comes back as an output record; through a pipe it goes to a cat on a plain pipe pair. The two
 * take turns, ROUNDS times each; prints the median of each in microseconds.
 * Usage: bench_line_rounds TAPLINE ROUNDS */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tapclient/tapclient.h"

enum { MOST_ROUNDS = 10000, STATUS_USAGE = 64, STATUS_FAILED = 1 };

static const char LINE[] = "a line of output, as a compiler prints one\n";
static const size_t LINE_BYTES = sizeof LINE - 1;
static long long session_ns[MOST_ROUNDS];
static long long pipe_ns[MOST_ROUNDS];

static long long now_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int wait_for(int fd, short events)
{
    struct pollfd watched = {fd, events, 0};
    while (poll(&watched, 1, -1) == -1) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

static void count_output(const struct tap_record *record, void *context)
{
    if (record->kind == TAP_OUTPUT)
        *(size_t *)context += record->size;
}

/* One line in, and back out as output records. */
static int session_round(struct tap_session *session)
{
    size_t sent = 0;
    while (sent < LINE_BYTES) {
        ssize_t put = tap_session_send(session, LINE + sent, LINE_BYTES - sent);
        if (put >= 0)
            sent += (size_t)put;
        else if (errno != EAGAIN || wait_for(tap_session_input_fd(session), POLLOUT) == -1)
            return -1;
    }
    size_t back = 0;
    while (back < LINE_BYTES) {
        if (wait_for(tap_session_fd(session), POLLIN) == -1 ||
            tap_session_pump(session, count_output, &back) != 1)
            return -1;
    }
    return 0;
}

static int pipe_round(int to_cat, int from_cat)
{
    if (write(to_cat, LINE, LINE_BYTES) != (ssize_t)LINE_BYTES)
        return -1;
    char echo[sizeof LINE];
    size_t back = 0;
    while (back < LINE_BYTES) {
        ssize_t got = read(from_cat, echo, sizeof echo);
        if (got <= 0 && !(got == -1 && errno == EINTR))
            return -1;
        if (got > 0)
            back += (size_t)got;
    }
    return 0;
}

static int by_value(const void *a, const void *b)
{
    long long x = *(const long long *)a;
    long long y = *(const long long *)b;
    return (x > y) - (x < y);
}

static long long median_us_x10(long long *times, int count)
{
    qsort(times, (size_t)count, sizeof times[0], by_value);
    return times[(count - 1) / 2] / 100;
}

/* A cat on a plain pipe pair; its input's write end in to_cat, its output's read end in
 * from_cat. */
static pid_t start_plain_cat(int *to_cat, int *from_cat)
{
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) == -1 || pipe2(out, O_CLOEXEC) == -1)
        return -1;
    pid_t cat = fork();
    if (cat == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execlp("cat", "cat", (char *)NULL);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    *to_cat = in[1];
    *from_cat = out[0];
    return cat;
}

/* Ends the session once its cat has ended; tapline's status, or -1. */
static int finish_session(struct tap_session *session)
{
    tap_session_close_input(session);
    while (wait_for(tap_session_fd(session), POLLIN) == 0 &&
           tap_session_pump(session, NULL, NULL) == 1) {
    }
    return tap_session_finish(session);
}

int main(int argc, char *argv[])
{
    int rounds = argc == 3 ? atoi(argv[2]) : 0;
    if (rounds < 1 || rounds > MOST_ROUNDS) {
        fputs("usage: bench_line_rounds TAPLINE ROUNDS\n", stderr);
        return STATUS_USAGE;
    }
    char *cat_argv[] = {"cat", NULL};
    struct tap_session *session = tap_session_start(argv[1], cat_argv);
    int to_cat = -1;
    int from_cat = -1;
    pid_t cat = start_plain_cat(&to_cat, &from_cat);
    if (session == NULL || cat == -1) {
        perror("bench_line_rounds: start");
        return STATUS_FAILED;
    }
    /* In turns, so that both see the machine as it is at that moment. */
    int failed = 0;
    for (int i = 0; i < rounds && !failed; ++i) {
        long long start = now_ns();
        failed = session_round(session) == -1;
        long long middle = now_ns();
        failed |= pipe_round(to_cat, from_cat) == -1;
        session_ns[i] = middle - start;
        pipe_ns[i] = now_ns() - middle;
    }
    close(to_cat);
    close(from_cat);
    int wait_status;
    while (waitpid(cat, &wait_status, 0) == -1 && errno == EINTR) {
    }
    if (finish_session(session) != 0 || failed) {
        perror("bench_line_rounds: a round");
        return STATUS_FAILED;
    }
    long long through_tapline = median_us_x10(session_ns, rounds);
    long long through_pipe = median_us_x10(pipe_ns, rounds);
    printf("%lld.%lld %lld.%lld\n", through_tapline / 10, through_tapline % 10, through_pipe / 10,
           through_pipe % 10);
    return 0;
}
