/* One figure of the job stack: taken in rounds, each round one turn of each side in an order
 * that turns from round to round, so that the machine's noise falls on every side alike; shown
 * as each side's median and range over the rounds, and as tapline's ratio to each baseline,
 * round by round, beside its target. */
#ifndef BENCH_FIGURE_H
#define BENCH_FIGURE_H

#include <stddef.h>

#include "bench/job.h"

enum { ROUNDS = 5, MOST_VALUES = 3 };

/* One round of a figure for one side: its values, or -1. */
typedef int (*round_fn)(enum job_side side, double *values, const void *context);

struct figure {
    int sides; /* the first this many sides of enum job_side were measured */
    double values[SIDE_COUNT][MOST_VALUES][ROUNDS];
};

/* What tapline's ratio to a baseline is held to: at most `ratio` times it (at least, for a
 * rate), and why, in a few words; a ratio of 0 shows the ratio with no verdict. */
struct target {
    double ratio;
    const char *why;
};

/* Runs ROUNDS rounds of the first `sides` sides: 0, or -1. */
int run_rounds(round_fn measure, const void *context, int sides, struct figure *figure);

/* Prints the value's line and tapline's ratio to the minimal relay and to the bare floor, each
 * with its target, and the minimal relay's to the floor; a note, when there is one, below. */
void report(const char *what, const char *unit, const struct figure *figure, int value,
            int at_least, struct target to_minimal, struct target to_floor, const char *note);

/* The same for a figure of tapline and the bare floor alone, the minimal relay not measured. */
void report_pair(const char *what, const char *unit, const struct figure *figure, int value,
                 struct target to_floor, const char *note);

/* One side's median and range of a value over the rounds. */
void spread_of(const struct figure *figure, enum job_side side, int value, double *median,
               double *least, double *most);

/* Whether a figure missed its target. */
int figures_missed(void);

/* The value that a share of the values lie at or below, and the middle one; both sort. */
double quantile(double *values, size_t count, double share);
double median(double *values, size_t count);

#endif
