/* The job stack's figures over rounds: the turns, the medians and ranges, and the verdicts. */
#include "bench/figure.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Takes a measuring callback through its rounds, stores what it returns by side, value and round,
   and turns that table into printed medians, ranges and ratios. run_rounds fills a struct figure
   first; report and report_pair then read it through arrays of their own, because sorting in place
   would lose which round a value came from. A median ratio on the wrong side of its target sets
   this flag, which stays set for the rest of the process and which figures_missed hands back. */
static int missed;

/* Two comparisons rather than a subtraction, whose result cut to int would make 0.2 and 0.7 equal. */
static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a;
    double y = *(const double *)b;
    return (x > y) - (x < y);
}

/* Takes the nearest rank, rounded up: a share of 0.5 of 5 values gives 2.5, so rank 3, which is
   values[2]. A share of 0 gives the least value. count must be at least 1. */
double quantile(double *values, size_t count, double share)
{
    qsort(values, count, sizeof values[0], by_value);
    size_t rank = (size_t)(share * (double)count);
    if ((double)rank < share * (double)count)
        rank += 1;
    return values[rank > 0 ? rank - 1 : 0];
}

/* An even count averages the two middle values, indices 1 and 2 of 4. count must be at least 1. */
double median(double *values, size_t count)
{
    qsort(values, count, sizeof values[0], by_value);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int run_rounds(round_fn measure, const void *context, int sides, struct figure *figure)
{
    figure->sides = sides;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int turn = 0; turn < sides; ++turn) {
            /* With 3 sides, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0, and round 3 is back at the
               first order. */
            enum job_side side = (enum job_side)((round + turn) % sides);
            double got[MOST_VALUES] = {0};
            /* Cleared so that a callback reporting a wrong result does not blame an error left
               from earlier. */
            errno = 0;
            if (measure(side, got, context) == -1)
                return -1;
            for (int v = 0; v < MOST_VALUES; ++v)
                figure->values[side][v][round] = got[v];
        }
    }
    return 0;
}

/* The ends of the array are the range only because median has just sorted it. */
static void spread(double *values, double *middle, double *least, double *most)
{
    *middle = median(values, ROUNDS);
    *least = values[0];
    *most = values[ROUNDS - 1];
}

void spread_of(const struct figure *figure, enum job_side side, int value, double *middle,
               double *least, double *most)
{
    double values[ROUNDS];
    memcpy(values, figure->values[side][value], sizeof values);
    spread(values, middle, least, most);
}

/* One side's ratio to a baseline, round by round, beside its target. */
static void report_ratio(const struct figure *figure, int value, enum job_side side,
                         enum job_side baseline, int at_least, struct target target)
{
    /* Divided within a round before any sorting, so the median shown can differ from the ratio of
       the two medians. */
    double ratios[ROUNDS];
    for (int round = 0; round < ROUNDS; ++round)
        ratios[round] = figure->values[side][value][round] / figure->values[baseline][value][round];
    double middle, least, most;
    spread(ratios, &middle, &least, &most);
    printf("  %s / %s: %.2fx (%.2fx-%.2fx)", job_side_name(side), job_side_name(baseline), middle,
           least, most);
    if (target.ratio == 0) {
        printf("  %s\n", target.why != NULL ? target.why : "no target");
        return;
    }
    /* A median exactly on the target passes; the range plays no part in the verdict. */
    int met = at_least ? middle >= target.ratio : middle <= target.ratio;
    printf("  target %s %gx, %s  %s\n", at_least ? ">=" : "<=", target.ratio, target.why,
           met ? "pass" : "MISS");
    missed |= !met;
}

void report(const char *what, const char *unit, const struct figure *figure, int value,
            int at_least, struct target to_minimal, struct target to_floor, const char *note)
{
    printf("%s, %s:", what, unit);
    for (int side = 0; side < figure->sides; ++side) {
        double middle, least, most;
        spread_of(figure, (enum job_side)side, value, &middle, &least, &most);
        printf("%s %s %.1f (%.1f-%.1f)", side == 0 ? "" : ",", job_side_name(side), middle, least,
               most);
    }
    printf("\n");
    report_ratio(figure, value, THROUGH_TAPLINE, THROUGH_MINIMAL_RELAY, at_least, to_minimal);
    /* True only when all three sides were measured; otherwise the bare floor's slots hold no
       figures. */
    if (figure->sides > THROUGH_BARE_SPAWN) {
        report_ratio(figure, value, THROUGH_TAPLINE, THROUGH_BARE_SPAWN, at_least, to_floor);
        /* What a target against the floor leaves tapline once a second process is paid for. */
        report_ratio(figure, value, THROUGH_MINIMAL_RELAY, THROUGH_BARE_SPAWN, at_least,
                     (struct target){0, "what the least relay itself costs, no target"});
    }
    if (note != NULL)
        printf("  %s\n", note);
    fflush(stdout);
}

void report_pair(const char *what, const char *unit, const struct figure *figure, int value,
                 struct target to_floor, const char *note)
{
    static const enum job_side measured[] = {THROUGH_TAPLINE, THROUGH_BARE_SPAWN};
    printf("%s, %s:", what, unit);
    for (int i = 0; i < 2; ++i) {
        double middle, least, most;
        spread_of(figure, measured[i], value, &middle, &least, &most);
        printf("%s %s %.1f (%.1f-%.1f)", i == 0 ? "" : ",", job_side_name(measured[i]), middle,
               least, most);
    }
    printf("\n");
    report_ratio(figure, value, THROUGH_TAPLINE, THROUGH_BARE_SPAWN, 0, to_floor);
    if (note != NULL)
        printf("  %s\n", note);
    fflush(stdout);
}

int figures_missed(void)
{
    return missed;
}
