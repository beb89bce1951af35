/* The bench's floor for a quiet tapline: a process that does nothing but sleep 75 ms at a
 * time, for as many seconds as it is told.
 * Usage: bench_sleep_loop SECONDS */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { INTERVAL_MS = 75, MS_PER_S = 1000, NS_PER_MS = 1000000, STATUS_USAGE = 64 };

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fputs("usage: bench_sleep_loop SECONDS\n", stderr);
        return STATUS_USAGE;
    }
    long sleeps = atol(argv[1]) * MS_PER_S / INTERVAL_MS;
    for (long i = 0; i < sleeps; ++i) {
        struct timespec left = {0, (long)INTERVAL_MS * NS_PER_MS};
        while (nanosleep(&left, &left) == -1 && errno == EINTR) {
        }
    }
    return 0;
}
