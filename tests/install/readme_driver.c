/* Runs the README's example, compiled with its main renamed readme_main and its poll renamed
   readme_poll, while a caught SIGALRM, set up without SA_RESTART, comes every ALARM_USEC
   microseconds, as a signal does in an editor that handles any: often enough to cut short a
   poll of a session that ends within a millisecond or two. Its output and status are
   the example's, except that the status is NOT_INTERRUPTED when no signal cut one of the
   example's polls short: such a run would show nothing about that case. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#define ALARM_USEC 100
#define SETUP_FAILED 126
#define NOT_INTERRUPTED 125

int readme_main(void);
int readme_poll(struct pollfd *fds, nfds_t count, int timeout);

static unsigned long interrupted_polls;

int readme_poll(struct pollfd *fds, nfds_t count, int timeout)
{
    int ready = poll(fds, count, timeout);
    if (ready == -1 && errno == EINTR)
        ++interrupted_polls;
    return ready;
}

static void on_alarm(int signal_number)
{
    (void)signal_number;
}

int main(void)
{
    struct sigaction action;
    struct itimerval every = {{0, ALARM_USEC}, {0, ALARM_USEC}};
    struct itimerval never = {{0, 0}, {0, 0}};
    int status;

    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, NULL) == -1 || setitimer(ITIMER_REAL, &every, NULL) == -1) {
        perror("readme_driver");
        return SETUP_FAILED;
    }
    status = readme_main();
    setitimer(ITIMER_REAL, &never, NULL);
    if (interrupted_polls == 0) {
        fputs("readme_driver: no signal interrupted the example's poll\n", stderr);
        return NOT_INTERRUPTED;
    }
    return status;
}
