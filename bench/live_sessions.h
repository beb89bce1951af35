/* What 500 live sessions cost in their relay processes: each relay's proportional set size and
 * its threads, for tapline and for the minimal relay in turns. */
#ifndef BENCH_LIVE_SESSIONS_H
#define BENCH_LIVE_SESSIONS_H

/* Prints both figures, with no target: 0, or -1. */
int live_session_figures(void);

#endif
