/* A line's round trips through a program that echoes its input, as cat does, for the bench's
 * editors alike. */
#ifndef BENCH_LINE_TRIPS_H
#define BENCH_LINE_TRIPS_H

#include "bench/job.h"

enum { LINE_TRIPS_MAX = 1000 };

/* Starts argv through `side` and times `trips` round trips of one line (at most
 * LINE_TRIPS_MAX), the first, which also waits for the start, not counted: 0 with their median
 * in microseconds, or -1. */
int line_trip_median(enum job_side side, char *const argv[], int trips, double *median_us);

#endif
