/* Counts the signals it is given, for the tests of how signals reach a job.
 * Usage: signal_counter SIGNAL COUNT
 * Prints "counting", then "got SIGNAL N" as the Nth copy of SIGNAL is taken. After the
 * COUNTth it waits a while longer for a late copy, prints "total N" and ends with 0; with
 * fewer than COUNT in 30 s it prints the total and ends with 1. Two copies sent at once may
 * merge into one pending signal, so a test counts several signals sent one after another. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define GIVE_UP_SECONDS 30
#define SETTLE_NS 300000000L /* time for a copy that was sent twice to arrive */

static int take(const sigset_t *awaited, long seconds, long nanoseconds)
{
    struct timespec limit = {seconds, nanoseconds};
    int got;
    do
        got = sigtimedwait(awaited, NULL, &limit);
    while (got == -1 && errno == EINTR);
    return got;
}

int main(int argc, char *argv[])
{
    if (argc != 3) {
        fputs("usage: signal_counter SIGNAL COUNT\n", stderr);
        return 2;
    }
    int signal_number = atoi(argv[1]);
    int wanted = atoi(argv[2]);
    sigset_t awaited;
    sigemptyset(&awaited);
    sigaddset(&awaited, signal_number);
    sigprocmask(SIG_BLOCK, &awaited, NULL);
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("counting\n");
    int count = 0;
    time_t give_up = time(NULL) + GIVE_UP_SECONDS;
    while (count < wanted && time(NULL) < give_up) {
        if (take(&awaited, 1, 0) == signal_number)
            printf("got %d %d\n", signal_number, ++count);
    }
    while (count >= wanted && take(&awaited, 0, SETTLE_NS) == signal_number)
        printf("got %d %d\n", signal_number, ++count);
    printf("total %d\n", count);
    return count >= wanted ? 0 : 1;
}
