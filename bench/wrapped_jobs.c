/* Jobs through a wrapper, bwrap as the container: a library session whose tapline runs inside,
 * every call crossing as a control record, against the same program run directly under the
 * same bwrap with pipes, the bare floor. Start to exit of /bin/true, and a line's round trip
 * through cat; the two sides in turns, round by round, as the job stack's figures are. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "bench/figure.h"
#include "bench/job.h"
#include "bench/line_trips.h"

enum { STATUS_FAILED = 1, STATUS_MISSED = 2, STATUS_USAGE = 64 };
enum { START_RUNS = 20, LINE_TRIPS = 200, WORDS_MAX = 32 };

static char *bare_prefix[WORDS_MAX];
static int bare_count;

static long long now_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* The program's words, for the bare floor with the wrapper's in front. */
static char **side_argv(enum job_side side, char *const program[], char **room)
{
    if (side != THROUGH_BARE_SPAWN)
        return (char **)program;
    int at = 0;
    for (; at < bare_count; ++at)
        room[at] = bare_prefix[at];
    for (int i = 0; program[i] != NULL; ++i)
        room[at++] = program[i];
    room[at] = NULL;
    return room;
}

static int failed_to(const char *what, enum job_side side)
{
    fprintf(stderr, "bench: %s through the %s: %s\n", what, job_side_name(side),
            errno ? strerror(errno) : "wrong result");
    return -1;
}

static const enum job_side SIDES[] = {THROUGH_TAPLINE, THROUGH_BARE_SPAWN};

static int start_round(enum job_side side, double *values, const void *context)
{
    (void)context;
    static char *const true_argv[] = {"/bin/true", NULL};
    char *room[WORDS_MAX + 2];
    char **argv = side_argv(side, true_argv, room);
    double times[START_RUNS];
    for (int i = 0; i < START_RUNS; ++i) {
        long long start = now_ns();
        if (job_run(side, argv, NULL, NULL) != 0)
            return failed_to("start to exit of /bin/true", side);
        times[i] = (double)(now_ns() - start) / 1e3;
    }
    values[0] = median(times, START_RUNS);
    return 0;
}

static int trip_round(enum job_side side, double *values, const void *context)
{
    (void)context;
    static char *const cat_argv[] = {"cat", NULL};
    char *room[WORDS_MAX + 2];
    if (line_trip_median(side, side_argv(side, cat_argv, room), LINE_TRIPS, &values[0]) == -1)
        return failed_to("a line's round trip through cat", side);
    return 0;
}

/* The two sides in turns, the order turning from round to round. */
static int pair_rounds(round_fn measure, struct figure *figure)
{
    figure->sides = SIDE_COUNT;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            enum job_side side = SIDES[(round + turn) % 2];
            double got[MOST_VALUES] = {0};
            errno = 0;
            if (measure(side, got, NULL) == -1)
                return -1;
            figure->values[side][0][round] = got[0];
        }
    }
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc < 3 || argc - 2 > WORDS_MAX) {
        fputs("usage: bench_wrapped_jobs TAPLINE WRAPPER_WORD...\n", stderr);
        return STATUS_USAGE;
    }
    bare_count = argc - 2;
    for (int i = 0; i < bare_count; ++i)
        bare_prefix[i] = argv[i + 2];
    bare_prefix[bare_count] = NULL;
    if (jobs_use_wrapper(argv[1], bare_prefix) == -1) {
        perror("bench: launcher");
        return STATUS_FAILED;
    }
    printf("a library session through the wrapper, tapline inside, against the same program "
           "run directly under it with pipes (the bare floor); median and range of %d rounds\n",
           ROUNDS);
    static struct figure figure;
    if (pair_rounds(start_round, &figure) == -1)
        return STATUS_FAILED;
    report_pair("start to exit of /bin/true through the wrapper", "us", &figure, 0,
                (struct target){0, "no target: tapline's own start inside the container"}, NULL);
    if (pair_rounds(trip_round, &figure) == -1)
        return STATUS_FAILED;
    report_pair("one-line round trip through cat through the wrapper", "us", &figure, 0,
                (struct target){0, "no target: the record and the control record each way"}, NULL);
    return figures_missed() ? STATUS_MISSED : 0;
}
