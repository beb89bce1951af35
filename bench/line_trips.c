#define _GNU_SOURCE
#include "bench/line_trips.h"

#include <time.h>

#include "bench/figure.h"

static const char LINE[] = "a line of output, as a compiler prints one\n";
static const size_t LINE_BYTES = sizeof LINE - 1;

static long long now_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static void count_bytes(const unsigned char *bytes, size_t size, void *context)
{
    (void)bytes;
    *(size_t *)context += size;
}

/* One line to the program and back: the time until the whole echo has been read. */
static int line_trip(struct job *job, size_t *back)
{
    *back = 0;
    if (job_send(job, LINE, LINE_BYTES) == -1)
        return -1;
    while (*back < LINE_BYTES) {
        if (job_wait(job) == -1 || job_pump(job) != 1)
            return -1;
    }
    return 0;
}

int line_trip_median(enum job_side side, char *const argv[], int trips, double *median_us)
{
    static double times[LINE_TRIPS_MAX];
    struct job job;
    size_t back = 0;
    if (trips > LINE_TRIPS_MAX || job_start(&job, side, argv, 1, count_bytes, &back) == -1)
        return -1;
    int failed = line_trip(&job, &back);
    for (int i = 0; i < trips && !failed; ++i) {
        long long start = now_ns();
        failed = line_trip(&job, &back);
        times[i] = (double)(now_ns() - start) / 1e3;
    }
    failed |= job_close_input(&job) == -1 || job_drain(&job) == -1;
    if (job_finish(&job) != 0 || failed)
        return -1;
    *median_us = median(times, (size_t)trips);
    return 0;
}
