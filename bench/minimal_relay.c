/* The bench's minimal relay: the least a two-process relay can do and still keep tapline's
 * promises at pace 0. It starts the program with posix_spawn in a session of its own, its
 * output and standard error on one pipe, and in one poll loop over that pipe, the program's
 * process descriptor and the record channel sends each read of up to 64 KiB as output records
 * of at most 512 bytes, carriage returns blanked, in one gathered write, between a start and an exit record in tapline's wire format;
 * the exit record goes only after every byte the program wrote. Dynamically linked against libc
 * alone, as tapline is, so that the two pay the same start-up. Its command line is tapline's:
 * the first operand is not read.
 * Usage: bench_minimal_relay IGNORED PROGRAM [ARG...] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

enum {
    BLOCK_BYTES = 512,
    READ_BYTES = 64 * 1024,
    HEADER_BYTES = 4,
    VALUE_BYTES = 2,
    START_COUNT = 2,
    EXIT_COUNT = -1,
    PROGRAM_ARG = 2,
    STATUS_USAGE = 64,
    STATUS_FAILED = 254,
    STATUS_STREAM_LOST = 141,
    SIGNAL_BASE = 128,
    CARRIAGE_RETURN = 13,
    SPACE = 32,
};

enum { WATCH_OUTPUT, WATCH_END, WATCH_CHANNEL, WATCH_COUNT };

#define BLOCKS_PER_READ (READ_BYTES / BLOCK_BYTES)

static unsigned char area[READ_BYTES];
static long sender;
static pid_t child;

static void put_field(unsigned char *field, long value)
{
    field[0] = (unsigned char)(value & 0xFF);
    field[1] = (unsigned char)((value >> 8) & 0xFF);
}

/* The editor is gone: the job is hung up, as a lost terminal would. */
static void lost_channel(void)
{
    kill(-child, SIGHUP);
    _exit(STATUS_STREAM_LOST);
}

/* The pieces, whole, however the channel takes them. */
static void send_pieces(struct iovec *pieces, int count)
{
    while (count > 0) {
        ssize_t put = writev(STDOUT_FILENO, pieces, count);
        if (put == -1 && errno == EINTR)
            continue;
        if (put <= 0)
            lost_channel();
        for (; count > 0 && (size_t)put >= pieces->iov_len; --count, ++pieces)
            put -= (ssize_t)pieces->iov_len;
        if (count > 0) {
            pieces->iov_base = (unsigned char *)pieces->iov_base + put;
            pieces->iov_len -= (size_t)put;
        }
    }
}

static void send_value(int count, long value)
{
    unsigned char record[HEADER_BYTES + VALUE_BYTES];
    put_field(record, sender);
    put_field(record + VALUE_BYTES, count);
    put_field(record + HEADER_BYTES, value);
    struct iovec piece = {record, sizeof record};
    send_pieces(&piece, 1);
}

/* Carriage returns become spaces up to the block's first NUL, as tapline blanks a block. */
static void blank(unsigned char *block, size_t size)
{
    const unsigned char *nul = memchr(block, 0, size);
    size_t end = nul == NULL ? size : (size_t)(nul - block);
    for (unsigned char *at = memchr(block, CARRIAGE_RETURN, end); at != NULL;
         at = memchr(at, CARRIAGE_RETURN, end - (size_t)(at - block)))
        *at = SPACE;
}

/* A read as output records, in one gathered write: each block behind its own header. */
static void send_read(size_t size)
{
    static unsigned char headers[BLOCKS_PER_READ][HEADER_BYTES];
    static struct iovec pieces[2 * BLOCKS_PER_READ];
    int count = 0;
    for (size_t at = 0; at < size; at += BLOCK_BYTES) {
        size_t block = size - at < BLOCK_BYTES ? size - at : BLOCK_BYTES;
        unsigned char *header = headers[count / 2];
        blank(area + at, block);
        put_field(header, sender);
        put_field(header + VALUE_BYTES, (long)block);
        pieces[count++] = (struct iovec){header, HEADER_BYTES};
        pieces[count++] = (struct iovec){area + at, block};
    }
    send_pieces(pieces, count);
}

/* Reads what the pipe holds: 1 more may come, 0 it has ended. A short read leaves the pipe
 * empty, so the loop goes back to poll without a read that would find nothing; until_empty
 * reads on to the end regardless. */
static int relay_ready(int output_fd, int until_empty)
{
    for (;;) {
        ssize_t got = read(output_fd, area, sizeof area);
        if (got > 0) {
            send_read((size_t)got);
            if (got < (ssize_t)sizeof area && !until_empty)
                return 1;
            continue;
        }
        if (got == -1 && errno == EINTR)
            continue;
        return got == -1 && errno == EAGAIN;
    }
}

static int start_program(char *argv[], int output_fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t settings;
    int failed = posix_spawn_file_actions_init(&actions);
    if (failed == 0)
        failed = posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    if (failed == 0)
        failed = posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
    if (failed == 0)
        failed = posix_spawnattr_init(&settings);
    if (failed == 0)
        failed = posix_spawnattr_setflags(&settings, POSIX_SPAWN_SETSID);
    if (failed == 0)
        failed = posix_spawnp(&child, argv[0], &actions, &settings, argv, environ);
    return failed;
}

int main(int argc, char *argv[])
{
    if (argc <= PROGRAM_ARG) {
        fputs("usage: bench_minimal_relay IGNORED PROGRAM [ARG...]\n", stderr);
        return STATUS_USAGE;
    }
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == -1) {
        perror("bench_minimal_relay: pipe");
        return STATUS_FAILED;
    }
    int failed = start_program(argv + PROGRAM_ARG, ends[1]);
    if (failed != 0) {
        errno = failed;
        perror("bench_minimal_relay: start");
        return STATUS_FAILED;
    }
    close(ends[1]);
    int end_fd = (int)syscall(SYS_pidfd_open, child, 0);
    if (end_fd == -1 || fcntl(ends[0], F_SETFL, O_NONBLOCK) == -1) {
        perror("bench_minimal_relay: the program's end");
        return STATUS_FAILED;
    }
    sender = getpid();
    send_value(START_COUNT, child);

    /* The channel is watched for its reader's end alone; a full channel is waited out in
     * write. */
    struct pollfd watched[WATCH_COUNT] = {
        [WATCH_OUTPUT] = {ends[0], POLLIN, 0},
        [WATCH_END] = {end_fd, POLLIN, 0},
        [WATCH_CHANNEL] = {STDOUT_FILENO, 0, 0},
    };
    int output_open = 1;
    for (;;) {
        if (poll(watched, WATCH_COUNT, -1) == -1) {
            if (errno == EINTR)
                continue;
            perror("bench_minimal_relay: poll");
            return STATUS_FAILED;
        }
        if (watched[WATCH_CHANNEL].revents != 0)
            lost_channel();
        if (output_open && watched[WATCH_OUTPUT].revents != 0) {
            output_open = relay_ready(ends[0], 0);
            if (!output_open)
                watched[WATCH_OUTPUT].fd = -1;
        }
        if (watched[WATCH_END].revents != 0)
            break;
    }
    /* The program has ended: what it wrote is in the pipe already. */
    if (output_open)
        relay_ready(ends[0], 1);
    siginfo_t ended = {0};
    while (waitid(P_PIDFD, (id_t)end_fd, &ended, WEXITED) == -1 && errno == EINTR) {
    }
    int status = ended.si_code == CLD_EXITED ? ended.si_status : SIGNAL_BASE + ended.si_status;
    send_value(EXIT_COUNT, status);
    return status;
}
