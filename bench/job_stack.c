/* The bench's editor: measures the job stack at pace 0 (a session through the library, its
 * tapline and the program) against two baselines run in turns with it in this one process: the
 * same session to the minimal relay, the least a two-process design does, and the floor, a bare
 * posix_spawn with pipes read in the same loop. bench/figure.h says how the rounds are taken
 * and shown. Ends with status 1 when a figure misses its target.
 * Usage: bench_job_stack TAPLINE MINIMAL_RELAY STAMP_LINES
 *        bench_job_stack --memory-side SIDE TAPLINE MINIMAL_RELAY  (one side's memory figure) */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "bench/figure.h"
#include "bench/job.h"
#include "bench/line_trips.h"
#include "bench/live_sessions.h"
#include "bench/proc_field.h"

enum {
    MEMORY_VALUES = 3,
    START_RUNS = 40,
    LARGE_EDITOR_START_RUNS = 8,
    LINE_TRIPS = 200,
    JOB_COUNT = 100,
    STAMP_LINE_COUNT = 200,
    STAMP_INTERVAL_MS = 10,
    STATUS_MISSED = 1,
    STATUS_FAILED = 2,
    STATUS_USAGE = 64,
};

#define LARGE_EDITOR_BYTES ((size_t)256 << 20)
#define STREAM_BYTES ((size_t)64 << 20)

static const long long NS_PER_S = 1000000000LL;

static char *const true_argv[] = {"/bin/true", NULL};
static struct job jobs[JOB_COUNT];

static long long now_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * NS_PER_S + now.tv_nsec;
}

static double used_ms(int who)
{
    struct rusage used;
    getrusage(who, &used);
    return (double)(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 +
           (double)(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
}

/* The editor's own CPU, every thread, user and system, in milliseconds. */
static double cpu_ms(void)
{
    return used_ms(RUSAGE_SELF);
}

/* The CPU of every process the editor and its children have waited for: a finished job's. */
static double job_cpu_ms(void)
{
    return used_ms(RUSAGE_CHILDREN);
}

static int failed_to(const char *what, enum job_side side)
{
    fprintf(stderr, "bench: %s through the %s: %s\n", what, job_side_name(side),
            errno ? strerror(errno) : "wrong result");
    return -1;
}

/* Start to exit of /bin/true, RUNS times a round, the sides in turns run by run, since one run
 * is short enough for a moment's noise to fall on one side alone; a side's round is the median
 * of its runs. */
static int start_rounds(int runs, struct figure *figure)
{
    static double times[SIDE_COUNT][START_RUNS];
    figure->sides = SIDE_COUNT;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < runs; ++i) {
            for (int turn = 0; turn < SIDE_COUNT; ++turn) {
                enum job_side side = (enum job_side)((i + turn) % SIDE_COUNT);
                long long start = now_ns();
                errno = 0;
                if (job_run(side, true_argv, NULL, NULL) != 0)
                    return failed_to("start to exit of /bin/true", side);
                times[side][i] = (double)(now_ns() - start) / 1e3;
            }
        }
        for (int side = 0; side < SIDE_COUNT; ++side)
            figure->values[side][0][round] = median(times[side], (size_t)runs);
    }
    return 0;
}

static const struct target shown = {0, NULL};

/* Start to exit of /bin/true: the library's start, pump to the exit record and finish, against
 * posix_spawn, a read to end of file and waitpid; then the same from an editor holding 256 MiB
 * of its own, in small pages as a heap has them. */
static int start_figures(void)
{
    static struct figure figure;
    if (start_rounds(START_RUNS, &figure) == -1)
        return -1;
    report("start to exit of /bin/true", "us", &figure, 0, 0,
           (struct target){1.05, "within 5% of the least a two-process relay does"},
           (struct target){2.3, "what any two-process design costs"}, NULL);

    unsigned char *held =
        mmap(NULL, LARGE_EDITOR_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (held == MAP_FAILED) {
        perror("bench: 256 MiB");
        return -1;
    }
    madvise(held, LARGE_EDITOR_BYTES, MADV_NOHUGEPAGE);
    memset(held, 1, LARGE_EDITOR_BYTES);
    int measured = start_rounds(LARGE_EDITOR_START_RUNS, &figure);
    munmap(held, LARGE_EDITOR_BYTES);
    if (measured == -1)
        return -1;
    report("the same, the editor holding 256 MiB", "us", &figure, 0, 0, shown,
           (struct target){3, "the editor's size costs tapline no more than a spawn"},
           "256 MiB mapped and touched before the starts, in small pages as a heap has them");
    return 0;
}

static void count_bytes(const unsigned char *bytes, size_t size, void *context)
{
    (void)bytes;
    *(size_t *)context += size;
}

static int stream_round(enum job_side side, double *values, const void *context)
{
    char *argv[] = {"cat", (char *)context, NULL};
    size_t got = 0;
    double cpu = cpu_ms();
    double job_cpu = job_cpu_ms();
    long long start = now_ns();
    if (job_run(side, argv, count_bytes, &got) != 0 || got != STREAM_BYTES)
        return failed_to("64 MiB from cat", side);
    values[0] = (double)STREAM_BYTES * 1e3 / (double)(now_ns() - start);
    values[1] = cpu_ms() - cpu;
    values[2] = job_cpu_ms() - job_cpu;
    return 0;
}

/* A file of 64 MiB of compiler lines, for cat to read from the page cache. */
static int make_stream_file(char *path, size_t size)
{
    const char *directory = getenv("TMPDIR");
    snprintf(path, size, "%s/bench_stream.XXXXXX", directory ? directory : "/tmp");
    int fd = mkstemp(path);
    if (fd == -1)
        return -1;
    static char chunk[1 << 20];
    size_t filled = 0;
    for (int i = 0; filled < sizeof chunk; ++i) {
        char line[128];
        int length = snprintf(line, sizeof line,
                              "[%6d/99999] cc -O2 -c src/module_%03d/unit_%04d.c -o obj/u%04d.o\n",
                              i, i % 97, i % 1000, i % 1000);
        size_t take =
            sizeof chunk - filled < (size_t)length ? sizeof chunk - filled : (size_t)length;
        memcpy(chunk + filled, line, take);
        filled += take;
    }
    int failed = 0;
    for (size_t written = 0; written < STREAM_BYTES && !failed; written += sizeof chunk)
        failed = write(fd, chunk, sizeof chunk) != (ssize_t)sizeof chunk;
    return close(fd) == -1 || failed ? -1 : 0;
}

/* 64 MiB from cat of a file: the throughput, the editor's CPU for it, and the job processes'
 * (tapline or the minimal relay, and cat; cat alone on the bare floor). */
static int stream_figures(void)
{
    char path[PATH_MAX];
    if (make_stream_file(path, sizeof path) == -1) {
        perror("bench: the 64 MiB file");
        unlink(path);
        return -1;
    }
    static struct figure figure;
    int measured = run_rounds(stream_round, path, SIDE_COUNT, &figure);
    unlink(path);
    if (measured == -1)
        return -1;
    report("64 MiB from cat of a 64 MiB file to the editor", "MB/s", &figure, 0, 1, shown,
           (struct target){0.5, "at least half the rate of a bare pipe"}, NULL);
    report("the editor's CPU for those 64 MiB", "ms", &figure, 1, 0, shown,
           (struct target){2, "reading records costs the editor at most twice a bare read"}, NULL);
    report("the job processes' CPU for those 64 MiB", "ms", &figure, 2, 0, shown,
           (struct target){2.1, "a relay that reads and writes each byte once, as cat does, "
                                "costs 2x"},
           "user and system time of the processes the editor waited for: tapline or the "
           "minimal relay with cat, cat alone on the bare floor");
    return 0;
}

/* The first trip, which also waits for the start, is not counted. */
static int trip_round(enum job_side side, double *values, const void *context)
{
    (void)context;
    char *argv[] = {"cat", NULL};
    if (line_trip_median(side, argv, LINE_TRIPS, &values[0]) == -1)
        return failed_to("a line's round trip through cat", side);
    return 0;
}

/* A line's round trip through cat, with the bench and every process it starts on the CPU it
 * was on; the bench's own choice of CPUs is given back afterwards. */
static int trip_figure(void)
{
    cpu_set_t before;
    cpu_set_t one;
    int cpu = sched_getcpu();
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (cpu == -1 || sched_getaffinity(0, sizeof before, &before) == -1 ||
        sched_setaffinity(0, sizeof one, &one) == -1) {
        perror("bench: one CPU");
        return -1;
    }
    static struct figure figure;
    int measured = run_rounds(trip_round, NULL, SIDE_COUNT, &figure);
    sched_setaffinity(0, sizeof before, &before);
    if (measured == -1)
        return -1;
    char what[96];
    snprintf(what, sizeof what, "one-line round trip through cat, everything on CPU %d", cpu);
    report(what, "us", &figure, 0, 0, shown,
           (struct target){2.3, "what a line's two hops through a second process cost"}, NULL);
    return 0;
}

/* A steady job's lines, each its time stamp; the delay of each stamped after measured_from. */
struct stamp_reader {
    char partial[32];
    size_t have;
    int lines;
};

static struct stamp_reader stamp_readers[JOB_COUNT];
static double delays[JOB_COUNT * STAMP_LINE_COUNT];
static size_t delay_count;
static long long measured_from;

static void read_stamps(const unsigned char *bytes, size_t size, void *context)
{
    struct stamp_reader *reader = context;
    long long now = now_ns();
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != '\n') {
            if (reader->have < sizeof reader->partial - 1)
                reader->partial[reader->have++] = (char)bytes[i];
            continue;
        }
        reader->partial[reader->have] = '\0';
        reader->have = 0;
        reader->lines += 1;
        long long stamp = atoll(reader->partial);
        if (stamp >= measured_from && delay_count < sizeof delays / sizeof delays[0])
            delays[delay_count++] = (double)(now - stamp) / 1e3;
    }
}

/* Pumps every job that has something until all have ended: 0, or -1. The loop waits in
 * epoll, as an editor with many jobs would, so that a wake costs the same few system calls
 * however many jobs there are, on every side alike. */
static int pump_all(int count)
{
    int waiting = epoll_create1(EPOLL_CLOEXEC);
    int failed = waiting == -1;
    for (int i = 0; i < count && !failed; ++i) {
        struct epoll_event watch = {.events = EPOLLIN, .data.u32 = (uint32_t)i};
        failed = epoll_ctl(waiting, EPOLL_CTL_ADD, job_fd(&jobs[i]), &watch) == -1;
    }
    struct epoll_event ready[JOB_COUNT];
    for (int live = count; live > 0 && !failed;) {
        int woken = epoll_wait(waiting, ready, JOB_COUNT, JOB_WAIT_MS);
        if (woken == 0)
            errno = ETIMEDOUT;
        failed = woken == 0 || (woken == -1 && errno != EINTR);
        for (int i = 0; i < woken && !failed; ++i) {
            struct job *job = &jobs[ready[i].data.u32];
            int more = job_pump(job);
            failed = more == -1 ||
                     (more == 0 && epoll_ctl(waiting, EPOLL_CTL_DEL, job_fd(job), NULL) == -1);
            live -= more == 0;
        }
    }
    if (waiting != -1)
        close(waiting);
    return failed ? -1 : 0;
}

static int finish_all(int count)
{
    int failed = 0;
    for (int i = 0; i < count; ++i)
        failed |= job_finish(&jobs[i]) != 0;
    return failed ? -1 : 0;
}

/* 100 jobs writing a line each 10 ms, in phases spread over the 10 ms: the editor's CPU from
 * the first start to the last finish, and the median and the 99th percentile of the delay from
 * a line's write to the editor's read of it, of the lines written once all jobs had started. */
static int steady_round(enum job_side side, double *values, const void *context)
{
    char *const *helper = context;
    static char phases[JOB_COUNT][16];
    char count[16];
    char interval[16];
    snprintf(count, sizeof count, "%d", STAMP_LINE_COUNT);
    snprintf(interval, sizeof interval, "%d", STAMP_INTERVAL_MS);
    memset(stamp_readers, 0, sizeof stamp_readers);
    delay_count = 0;
    measured_from = LLONG_MAX;
    double cpu = cpu_ms();
    int started = 0;
    for (; started < JOB_COUNT; ++started) {
        snprintf(phases[started], sizeof phases[started], "%d",
                 started * STAMP_INTERVAL_MS * 1000 / JOB_COUNT);
        char *argv[] = {helper[0], count, interval, phases[started], NULL};
        if (job_start(&jobs[started], side, argv, 0, read_stamps, &stamp_readers[started]) == -1)
            break;
    }
    measured_from = now_ns();
    int failed = started < JOB_COUNT || pump_all(started) == -1;
    failed |= finish_all(started) == -1;
    values[0] = cpu_ms() - cpu;
    for (int i = 0; i < started; ++i)
        failed |= stamp_readers[i].lines != STAMP_LINE_COUNT;
    if (failed || delay_count == 0)
        return failed_to("100 steady jobs", side);
    values[1] = quantile(delays, delay_count, 0.5);
    values[2] = quantile(delays, delay_count, 0.99);
    return 0;
}

static int steady_figures(char *helper)
{
    static struct figure figure;
    char *const context[] = {helper};
    if (run_rounds(steady_round, context, SIDE_COUNT, &figure) == -1)
        return -1;
    report("100 jobs, each a line every 10 ms: the editor's CPU", "ms", &figure, 0, 0, shown,
           (struct target){1.5, "records cost the editor little more than bare reads"}, NULL);
    report("the same: median from the child's write to the editor's read", "us", &figure, 1, 0,
           shown, (struct target){3, "a second process's hop, woken at once"}, NULL);
    report("the same: p99 from the child's write to the editor's read", "us", &figure, 2, 0, shown,
           (struct target){1.5, "the relay adds no long waits"},
           "the lines spread evenly over each 10 ms; the editor waits in epoll; the quantiles "
           "are of the lines written once all 100 jobs had started");
    return 0;
}

/* The resident size counted page by page (VmRSS in /proc/self/status is summed from counters
 * kept per CPU, and may lag by hundreds of kB), its anonymous part, and VmData. */
static int memory_kb(long kb[MEMORY_VALUES])
{
    return proc_kb("/proc/self/smaps_rollup", "\nRss:", &kb[0]) == -1 ||
                   proc_kb("/proc/self/smaps_rollup", "\nAnonymous:", &kb[1]) == -1 ||
                   proc_kb("/proc/self/status", "\nVmData:", &kb[2]) == -1
               ? -1
               : 0;
}

/* One side's growth for 100 live jobs, from before the first start, in a fresh process, so that
 * neither side reuses memory the other freed and each pays for what its first job touches, as
 * an editor does. Prints the growth of each of memory_kb's figures in kB. */
static int memory_side(enum job_side side)
{
    memset(jobs, 0, sizeof jobs);
    long before[MEMORY_VALUES];
    long after[MEMORY_VALUES];
    if (memory_kb(before) == -1)
        return failed_to("the memory before", side);
    int started = 0;
    for (; started < JOB_COUNT; ++started) {
        if (job_start_live_cat(&jobs[started], side) == -1)
            break;
    }
    int failed = started < JOB_COUNT || memory_kb(after) == -1;
    for (int i = 0; i < started; ++i)
        failed |= job_close_input(&jobs[i]) == -1;
    failed |= pump_all(started) == -1;
    failed |= finish_all(started) == -1;
    if (failed)
        return failed_to("100 live cats", side);
    printf("%ld %ld %ld\n", after[0] - before[0], after[1] - before[1], after[2] - before[2]);
    return 0;
}

static void keep_text(const unsigned char *bytes, size_t size, void *context)
{
    char *text = context;
    size_t have = strlen(text);
    size_t take = size < 63 - have ? size : 63 - have;
    memcpy(text + have, bytes, take);
    text[have + take] = '\0';
}

/* The side's word on the command line of its memory figure's process. */
static const char *const side_words[SIDE_COUNT] = {"tapline", "minimal", "bare"};

struct relays {
    char *tapline;
    char *minimal_relay;
};

static int memory_round(enum job_side side, double *values, const void *context)
{
    const struct relays *relays = context;
    char *argv[] = {"/proc/self/exe", "--memory-side",       (char *)side_words[side],
                    relays->tapline,  relays->minimal_relay, NULL};
    char text[64] = "";
    if (job_run(THROUGH_BARE_SPAWN, argv, keep_text, text) != 0 ||
        sscanf(text, "%lf %lf %lf", &values[0], &values[1], &values[2]) != MEMORY_VALUES) {
        fputs(text, stderr);
        return failed_to("the memory of 100 live cats", side);
    }
    return 0;
}

static double median_of(const struct figure *figure, enum job_side side, int value)
{
    double middle, least, most;
    spread_of(figure, side, value, &middle, &least, &most);
    return middle;
}

static int memory_figure(const struct relays *relays)
{
    static struct figure figure;
    if (run_rounds(memory_round, relays, SIDE_COUNT, &figure) == -1)
        return -1;
    char note[512];
    snprintf(note, sizeof note,
             "counted page by page; of it anonymous %.0f kB, minimal relay %.0f kB, bare %.0f kB, "
             "the rest the pages of code and data files first touched; VmData %+.0f kB, "
             "minimal relay %+.0f kB, bare %+.0f kB",
             median_of(&figure, THROUGH_TAPLINE, 1), median_of(&figure, THROUGH_MINIMAL_RELAY, 1),
             median_of(&figure, THROUGH_BARE_SPAWN, 1), median_of(&figure, THROUGH_TAPLINE, 2),
             median_of(&figure, THROUGH_MINIMAL_RELAY, 2),
             median_of(&figure, THROUGH_BARE_SPAWN, 2));
    report("the editor's memory growth for 100 live sessions of cat, resident", "kB", &figure, 0, 0,
           shown,
           (struct target){2, "a session costs the editor at most twice its own spawn and pipes"},
           note);
    return 0;
}

static int side_of_word(const char *word)
{
    for (int side = 0; side < SIDE_COUNT; ++side) {
        if (strcmp(word, side_words[side]) == 0)
            return side;
    }
    return -1;
}

int main(int argc, char *argv[])
{
    if (argc == 5 && strcmp(argv[1], "--memory-side") == 0) {
        int side = side_of_word(argv[2]);
        if (side == -1 || jobs_use_relays(argv[3], argv[4]) == -1)
            return STATUS_FAILED;
        return memory_side((enum job_side)side) == 0 ? 0 : STATUS_FAILED;
    }
    if (argc != 4) {
        fputs("usage: bench_job_stack TAPLINE MINIMAL_RELAY STAMP_LINES\n", stderr);
        return STATUS_USAGE;
    }
    if (jobs_use_relays(argv[1], argv[2]) == -1) {
        perror("bench: launcher");
        return STATUS_FAILED;
    }
    printf("library sessions at pace 0, to tapline and to the minimal "
           "relay, beside the bare floor; each side's median and range (min-max) of %d rounds, "
           "the sides in turns; each ratio tapline's, round by round, median and range\n",
           ROUNDS);
    const struct relays relays = {argv[1], argv[2]};
    int failed = memory_figure(&relays) == -1;
    failed = failed || start_figures() == -1;
    failed = failed || stream_figures() == -1;
    failed = failed || trip_figure() == -1;
    failed = failed || steady_figures(argv[3]) == -1;
    failed = failed || live_session_figures() == -1;
    return failed ? STATUS_FAILED : figures_missed() ? STATUS_MISSED : 0;
}
