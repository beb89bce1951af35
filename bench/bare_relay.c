/* The bench's bare relay: runs a program with its output in a pipe, and on one thread, with no
 * pace, writes each read of up to 512 bytes as an output record, carriage returns blanked,
 * between a start and an exit record in tapline's wire format. The floor tapline's relay is
 * measured against. Its command line is tapline's: the first operand is not read.
 * Usage: bench_bare_relay IGNORED PROGRAM [ARG...] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

enum {
    BLOCK_BYTES = 512,
    HEADER_BYTES = 4,
    VALUE_BYTES = 2,
    START_COUNT = 2,
    EXIT_COUNT = -1,
    STATUS_USAGE = 64,
    STATUS_FAILED = 254,
    STATUS_NOT_STARTED = 127,
    SIGNAL_BASE = 128,
    CARRIAGE_RETURN = 13,
    SPACE = 32,
};

static void put_field(unsigned char *field, long value)
{
    field[0] = (unsigned char)(value & 0xFF);
    field[1] = (unsigned char)((value >> 8) & 0xFF);
}

static int write_whole(const unsigned char *bytes, size_t size)
{
    while (size > 0) {
        ssize_t put = write(STDOUT_FILENO, bytes, size);
        if (put == -1 && errno == EINTR)
            continue;
        if (put <= 0)
            return -1;
        bytes += put;
        size -= (size_t)put;
    }
    return 0;
}

static void blank_carriage_returns(unsigned char *block, ssize_t count)
{
    for (ssize_t i = 0; i < count && block[i] != 0; ++i) {
        if (block[i] == CARRIAGE_RETURN)
            block[i] = SPACE;
    }
}

int main(int argc, char *argv[])
{
    if (argc < 3) {
        fputs("usage: bench_bare_relay IGNORED PROGRAM [ARG...]\n", stderr);
        return STATUS_USAGE;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == -1) {
        perror("bench_bare_relay: pipe");
        return STATUS_FAILED;
    }
    /* The same pipe as tapline's, so that only the relays differ. */
    fcntl(ends[1], F_SETPIPE_SZ, BLOCK_BYTES);
    pid_t child = fork();
    if (child == -1) {
        perror("bench_bare_relay: fork");
        return STATUS_FAILED;
    }
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        execvp(argv[2], argv + 2);
        _exit(STATUS_NOT_STARTED);
    }
    close(ends[1]);

    static unsigned char record[HEADER_BYTES + BLOCK_BYTES];
    put_field(record, getpid());
    put_field(record + VALUE_BYTES, START_COUNT);
    put_field(record + HEADER_BYTES, child);
    int failed = write_whole(record, HEADER_BYTES + VALUE_BYTES);
    for (;;) {
        ssize_t got = read(ends[0], record + HEADER_BYTES, BLOCK_BYTES);
        if (got == -1 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        blank_carriage_returns(record + HEADER_BYTES, got);
        put_field(record + VALUE_BYTES, got);
        failed |= write_whole(record, HEADER_BYTES + (size_t)got);
    }
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) == -1 && errno == EINTR) {
    }
    int status =
        WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : SIGNAL_BASE + WTERMSIG(wait_status);
    put_field(record + VALUE_BYTES, EXIT_COUNT);
    put_field(record + HEADER_BYTES, status);
    failed |= write_whole(record, HEADER_BYTES + VALUE_BYTES);
    return failed ? STATUS_FAILED : status;
}
