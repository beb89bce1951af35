#include "tapline/relay.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/exit_status.h"
#include "common/poll_interval.h"
#include "common/process_end.h"
#include "tapline/channel.h"
#include "tapline/child_start.h"
#include "tapline/program.h"
#include "tapline/record_stream.h"
#include "tapline/signals.h"

namespace {

constexpr unsigned char CARRIAGE_RETURN = 13;
constexpr unsigned char SPACE = 32;
constexpr unsigned char NUL = 0;
constexpr int WAIT_FOR_BYTES = -1;
constexpr int TAKE_WHAT_IS_THERE = 0;
#ifdef MERN_SANITIZED
// The sanitizer runtimes run their own code on a worker's stack.
constexpr size_t SANITIZED_STACK_BYTES = 1 << 20;
#endif

// What the relay hands over to its workers. It outlives relay_output: the reader is never
// stopped, and ends with the process.
struct relay_handoff {
    int read_fd = -1;
    pid_t child_pid = -1;
    std::atomic<int> status{0};
    std::atomic<int> data_ready{0};
    std::atomic<int> bytes_read{0};
    std::atomic<uint64_t> bytes_taken{0};   // taken from the pipe since the start
    std::atomic<unsigned> read_sequence{0}; // odd while a block is in the reader's hands
    sem_t read_gate;                        // 0 closed: the reader may not read yet
    sem_t reader_started;                   // posted once the reader runs
    int wake_fd = -1; // with no fixed pace, an eventfd the workers post each piece of news on
    bool news_unread = false; // the relay's own: woken by news it has not taken yet
};

relay_handoff handoff;

// Which workers run; the relay does the job of one that could not be started.
struct relay_workers {
    bool waiter;
    bool reader;
};

// How far the relay has come with what the child wrote.
struct relay_progress {
    uint64_t sent = 0;
    uint64_t child_bytes = 0; // all the child wrote, once counted after its end
    bool counted = false;
};

// Takes the semaphore, waiting as long as it takes; the post that opens it publishes what was
// written before.
void wait_for(sem_t *semaphore)
{
    while (sem_wait(semaphore) == -1 && errno == EINTR) {
    }
}

// Tells a relay that waits on news rather than a clock that a block or the child's end is
// there: a descriptor, so that it can wait on it and the channel in one poll.
void wake_relay()
{
    if (handoff.wake_fd == -1)
        return;
    uint64_t one = 1;
    // It cannot fill: the relay takes the count at every wake.
    ssize_t posted = write(handoff.wake_fd, &one, sizeof one);
    static_cast<void>(posted);
}

// Learns the child's end without reaping it: the id stays the child's until the relay reaps
// it, so a signal passed on meanwhile cannot reach another process. Returns 1 once the child
// has ended, its status stored before child_running is cleared; 0 while it still runs (only
// with WNOHANG).
int learn_child_end(int options)
{
    siginfo_t info{};
    int result = wait_for_end(P_PID, static_cast<id_t>(handoff.child_pid), &info,
                              WEXITED | WNOWAIT | options);
    if (result == 0 && info.si_pid == 0)
        return 0;
    int status = STATUS_WAIT_FAILED;
    if (result == 0)
        status = exit_status_of(&info);
    handoff.status.store(status, std::memory_order_relaxed);
    child_running.store(0, std::memory_order_release);
    wake_relay();
    return 1;
}

// Reads the next block into the record buffer's data area and publishes it. Waiting happens
// in poll, so a reader blocked there holds no bytes; from the read until the block is
// published the sequence is odd. Returns the bytes taken, 0 for none, -1 on failure.
int take_block(int timeout_ms)
{
    pollfd readable{handoff.read_fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&readable, 1, timeout_ms);
    while (ready == -1 && errno == EINTR);
    if (ready <= 0)
        return ready;
    handoff.read_sequence.fetch_add(1);
    ssize_t taken = read(handoff.read_fd, record_buffer.data, PORT_BLOCK_SIZE);
    if (taken > 0) {
        handoff.bytes_read.store(static_cast<int>(taken), std::memory_order_relaxed);
        handoff.bytes_taken.fetch_add(static_cast<uint64_t>(taken));
        handoff.data_ready.store(1, std::memory_order_release);
    }
    handoff.read_sequence.fetch_add(1);
    // After the sequence is even again, so that a relay woken now can count the pipe.
    wake_relay();
    return static_cast<int>(taken);
}

void *wait_child(void *)
{
    learn_child_end(0);
    return nullptr;
}

void *read_output(void *)
{
    sem_post(&handoff.reader_started);
    for (;;) {
        wait_for(&handoff.read_gate);
        handoff.data_ready.store(0, std::memory_order_release);
        // A read that brings nothing (end of file, failure) leaves the gate closed for good.
        take_block(WAIT_FOR_BYTES);
    }
}

size_t worker_stack_bytes()
{
#ifdef MERN_SANITIZED
    return SANITIZED_STACK_BYTES;
#else
    long least = sysconf(_SC_THREAD_STACK_MIN);
    return least > 0 ? static_cast<size_t>(least) : static_cast<size_t>(PTHREAD_STACK_MIN);
#endif
}

// A worker blocks every signal: the passed-on ones must reach the main thread alone, which
// stops taking them before the child is reaped.
int start_worker(void *(*work)(void *))
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return -1;
    sigset_t all;
    sigset_t kept;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &kept);
    int result = -1;
    pthread_t thread;
    if (pthread_attr_setstacksize(&attributes, worker_stack_bytes()) == 0 &&
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
        pthread_create(&thread, &attributes, work, nullptr) == 0)
        result = 0;
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    pthread_attr_destroy(&attributes);
    return result;
}

// The job of a worker that could not be started, done once per poll without blocking.
void stand_in_for_missing(const relay_workers &workers)
{
    if (!workers.waiter && child_running.load(std::memory_order_acquire) == 1)
        learn_child_end(WNOHANG);
    if (!workers.reader && handoff.data_ready.load(std::memory_order_acquire) == 0)
        take_block(TAKE_WHAT_IS_THERE);
}

// Counts, at a moment when the reader holds no block, the bytes taken from the pipe so far
// plus those still in it. Once the child has ended, all it wrote lies within that count.
// Returns false when a read was under way; the next poll tries again.
bool count_pipe_bytes(uint64_t *total)
{
    unsigned before = handoff.read_sequence.load();
    if (before & 1)
        return false;
    uint64_t taken = handoff.bytes_taken.load();
    int waiting = 0;
    if (ioctl(handoff.read_fd, FIONREAD, &waiting) == -1)
        waiting = 0;
    if (handoff.read_sequence.load() != before)
        return false;
    *total = taken + static_cast<uint64_t>(waiting);
    return true;
}

// True once the child has ended and all it wrote has been sent. What a grandchild writes
// after the child's end is not waited for.
bool child_done(relay_progress *progress)
{
    if (child_running.load(std::memory_order_acquire) == 1)
        return false;
    if (!progress->counted)
        progress->counted = count_pipe_bytes(&progress->child_bytes);
    return progress->counted && progress->sent >= progress->child_bytes;
}

int send_block()
{
    int count = handoff.bytes_read.load(std::memory_order_relaxed);
    blank_carriage_returns(record_buffer.data, count);
    int length = output_record(&record_buffer, count);
    if (length != -1)
        send_record(&record_buffer, length);
    handoff.data_ready.store(0, std::memory_order_release);
    return count;
}

// With no fixed pace: waits until a worker has posted news, or POLL_INTERVAL_MS at most,
// watching the channel all the while as watch_channel does. News is taken (the count read and
// so cleared) only after the relay has acted on it, so that a block goes out first; the relay
// then looks at the flags once more, and news posted after that wakes the next wait.
void wait_for_news()
{
    if (handoff.news_unread) {
        handoff.news_unread = false;
        uint64_t news;
        ssize_t taken = read(handoff.wake_fd, &news, sizeof news);
        static_cast<void>(taken);
        return;
    }
    pollfd watched[2] = {{STDOUT_FILENO, 0, 0}, {handoff.wake_fd, POLLIN, 0}};
    int ready = poll(watched, 2, POLL_INTERVAL_MS);
    if (ready == -1 && errno != EINTR) {
        watch_channel(POLL_INTERVAL_MS);
        return;
    }
    // The channel's reader has gone: watch_channel sees it at once and ends the server.
    if (ready > 0 && watched[0].revents != 0)
        watch_channel(0);
    handoff.news_unread = ready > 0 && (watched[1].revents & POLLIN) != 0;
}

// The wait between two looks at the workers: a fixed sleep, or none at all. Without an
// eventfd nothing can wake the relay, and it keeps the designed pace.
void wait_between_polls(int poll_ms)
{
    if (poll_ms != POLL_ON_WAKE)
        watch_channel(poll_ms);
    else if (handoff.wake_fd != -1)
        wait_for_news();
    else
        watch_channel(POLL_INTERVAL_MS);
}

// With no fixed pace the relay and the reader hand every block to and fro. On one CPU each
// hand-off is a switch there rather than the wake-up of another CPU, which costs several times
// as much; the two never have work at the same time. The child, started already, keeps the
// CPUs it was given, and the workers started after this share the relay's.
void share_one_cpu()
{
    int cpu = sched_getcpu();
    if (cpu < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

void reap_child()
{
    siginfo_t ended{};
    best_effort(wait_for_end(P_PID, static_cast<id_t>(handoff.child_pid), &ended, WEXITED));
}

} // namespace

void relay_output(int read_fd, pid_t child_pid, int *status, int poll_ms)
{
    if (child_running.load(std::memory_order_acquire) == 0)
        return;
    handoff.read_fd = read_fd;
    handoff.child_pid = child_pid;
    if (poll_ms == POLL_ON_WAKE) {
        handoff.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        share_one_cpu();
    }
    sem_init(&handoff.read_gate, 0, 0);
    sem_init(&handoff.reader_started, 0, 0);

    relay_workers workers{start_worker(wait_child) == 0, start_worker(read_output) == 0};
    if (workers.reader) {
        wait_for(&handoff.reader_started);
        sem_post(&handoff.read_gate);
    }

    relay_progress progress;
    for (;;) {
        wait_between_polls(poll_ms);
        stand_in_for_missing(workers);
        if (child_done(&progress))
            break;
        if (handoff.data_ready.load(std::memory_order_acquire) == 1) {
            progress.sent += static_cast<uint64_t>(send_block());
            // With no reader the gate is never waited on; opening it costs nothing.
            sem_post(&handoff.read_gate);
            // The child's last block is out: the exit record follows now, not a poll later.
            if (child_done(&progress))
                break;
        }
    }
    stop_passing_signals();
    reap_child();
    *status = handoff.status.load(std::memory_order_relaxed);
}

void blank_carriage_returns(unsigned char *block, int count)
{
    for (int i = 0; i < count && block[i] != NUL; ++i) {
        if (block[i] == CARRIAGE_RETURN)
            block[i] = SPACE;
    }
}
