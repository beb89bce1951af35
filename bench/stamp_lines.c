/* The bench's steady job: writes COUNT lines, one every INTERVAL_MS, each the CLOCK_MONOTONIC
 * time in nanoseconds at which it was written. Every line falls PHASE_US past a multiple of the
 * interval, so that many such jobs given phases spread over the interval write evenly, however
 * far apart they were started.
 * Usage: bench_stamp_lines COUNT INTERVAL_MS PHASE_US */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

enum { STATUS_USAGE = 64, STATUS_FAILED = 1 };

static const long long NS_PER_S = 1000000000LL;
static const long long NS_PER_MS = 1000000LL;
static const long long NS_PER_US = 1000LL;

static long long now_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * NS_PER_S + now.tv_nsec;
}

static void sleep_until(long long when_ns)
{
    struct timespec when = {(time_t)(when_ns / NS_PER_S), (long)(when_ns % NS_PER_S)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, NULL) == EINTR) {
    }
}

int main(int argc, char *argv[])
{
    if (argc != 4) {
        fputs("usage: bench_stamp_lines COUNT INTERVAL_MS PHASE_US\n", stderr);
        return STATUS_USAGE;
    }
    long count = atol(argv[1]);
    long long interval = atoll(argv[2]) * NS_PER_MS;
    long long phase = atoll(argv[3]) * NS_PER_US;
    if (count < 1 || interval < 1 || phase < 0 || phase >= interval) {
        fputs("usage: bench_stamp_lines COUNT INTERVAL_MS PHASE_US\n", stderr);
        return STATUS_USAGE;
    }
    long long first = (now_ns() / interval + 1) * interval + phase;
    for (long i = 0; i < count; ++i) {
        sleep_until(first + i * interval);
        char line[32];
        int size = snprintf(line, sizeof line, "%lld\n", now_ns());
        /* A line is far below PIPE_BUF, so a write to the pipe takes all of it or none. */
        if (write(STDOUT_FILENO, line, (size_t)size) != size)
            return STATUS_FAILED;
    }
    return 0;
}
