/* 500 sessions of cat, each waiting on its input, and the relay process of each read from /proc
 * while all are live: PSS from smaps_rollup (a shared page counted as its share among the
 * processes that map it, so that the sum over all relays is what they cost the machine
 * together), threads from the entries of task/. */
#define _GNU_SOURCE
#include "bench/live_sessions.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include "bench/figure.h"
#include "bench/job.h"
#include "bench/proc_field.h"

enum { LIVE_SESSIONS = 500 };

static struct job live[LIVE_SESSIONS];

static int pss_kb(pid_t pid, long *kb)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
    return proc_kb(path, "\nPss:", kb);
}

/* The process's threads: its task/ entries but . and .., or -1. */
static long thread_count(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR *tasks = opendir(path);
    if (tasks == NULL)
        return -1;
    long count = 0;
    for (struct dirent *entry; (entry = readdir(tasks)) != NULL;)
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

/* values: PSS in kB and threads, each per relay process. */
static int live_round(enum job_side side, double *values, const void *context)
{
    (void)context;
    int started = 0;
    for (; started < LIVE_SESSIONS; ++started) {
        if (job_start_live_cat(&live[started], side) == -1)
            break;
    }
    int failed = started < LIVE_SESSIONS;
    long pss_sum = 0;
    long threads = 0;
    for (int i = 0; i < started && !failed; ++i) {
        pid_t relay = tap_session_server_id(live[i].session);
        long kb = 0;
        long count = thread_count(relay);
        failed = relay <= 0 || pss_kb(relay, &kb) == -1 || count < 1;
        pss_sum += kb;
        threads += count;
    }
    int saved = errno;
    for (int i = 0; i < started; ++i) {
        failed |= job_close_input(&live[i]) == -1;
        failed |= job_drain(&live[i]) == -1;
        failed |= job_finish(&live[i]) != 0;
    }
    if (failed) {
        errno = saved;
        fprintf(stderr, "bench: %d live sessions through the %s: %s\n", LIVE_SESSIONS,
                job_side_name(side), errno ? strerror(errno) : "wrong result");
        return -1;
    }
    values[0] = (double)pss_sum / LIVE_SESSIONS;
    values[1] = (double)threads / LIVE_SESSIONS;
    return 0;
}

/* Each session holds a few descriptors in the editor. */
static void allow_descriptors(void)
{
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

int live_session_figures(void)
{
    static struct figure figure;
    static const struct target shown = {0, "measured, no target"};
    allow_descriptors();
    if (run_rounds(live_round, NULL, THROUGH_BARE_SPAWN, &figure) == -1)
        return -1;
    report("500 live sessions of cat: PSS of each relay process", "kB", &figure, 0, 0, shown, shown,
           "from /proc/PID/smaps_rollup, the relay's share of every page it maps");
    report("the same: threads of each relay process", "threads", &figure, 1, 0, shown, shown,
           "from the entries of /proc/PID/task");
    return 0;
}
