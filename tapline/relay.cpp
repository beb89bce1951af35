#include "tapline/relay.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <pthread.h>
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
#include "tapline/program.h"
#include "tapline/record_stream.h"
#include "tapline/signals.h"

namespace {

constexpr unsigned char CARRIAGE_RETURN = 13;
constexpr unsigned char SPACE = 32;
constexpr unsigned char NUL = 0;
constexpr int WAIT_FOR_BYTES = -1;
constexpr int TAKE_WHAT_IS_THERE = 0;
// The most the kernel holds between the two sides of a terminal (64 KiB), and a margin for
// the one buffer it may allocate past that.
constexpr uint64_t TERMINAL_IN_FLIGHT_MAX = 64 * 1024 + 4 * 1024;
#ifdef MERN_SANITIZED
// The sanitizer runtimes run their own code on a worker's stack.
constexpr size_t SANITIZED_STACK_BYTES = 1 << 20;
#endif

// One area the reader fills and the relay sends: the reader writes into it only between
// passing the gate and setting `ready`, the relay reads it only while `ready` is 1.
struct filled_area {
    std::atomic<int> ready{0};
    std::atomic<int> bytes{0};
    read_area area;
};

// What the relay and its reader share: the one part of tapline's run state that is not handed
// down from main. The reader is never stopped and may still be in a read into the area while
// main writes the exit record and the process ends, so all it touches must outlive any
// caller's frame; there is one relay in a process.
struct reader_handoff {
    int read_fd = -1;
    int read_bytes = PORT_BLOCK_SIZE;       // the most one read takes
    bool terminal = false;                  // read_fd is a terminal's master, perhaps non-blocking
    std::atomic<uint64_t> bytes_taken{0};   // taken from the pipe since the start
    std::atomic<unsigned> read_sequence{0}; // odd while a read is in the reader's hands
    sem_t read_gate;                        // 0 closed: the reader may not read yet
    sem_t reader_started;                   // posted once the reader runs
    int wake_fd = -1; // with no fixed pace, an eventfd the workers post each piece of news on
    filled_area area;
    // With no fixed pace the reader sends each read itself, one hand-off fewer between the
    // child's write and the editor's read. The lock keeps its records whole beside the relay's
    // and main's, and once `closed` is set, after the child's end, it sends nothing more.
    bool reader_sends = false;
    long sender = 0;
    bool keep_cr = false;
    pthread_mutex_t send_lock = PTHREAD_MUTEX_INITIALIZER;
    bool closed = false;                 // under send_lock
    std::atomic<uint64_t> bytes_sent{0}; // by the reader, once each read is out
    std::atomic<int> child_ended{0};     // the reader tells the relay of each send after it
};

reader_handoff handoff;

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
    uint64_t child_bytes_most = UINT64_MAX; // on a terminal, a bound on it until counted
    bool news_unread = false;               // with no fixed pace: woken by news not taken yet
};

// Takes the semaphore, waiting as long as it takes; the post that opens it publishes what was
// written before.
void wait_for(sem_t *semaphore)
{
    while (sem_wait(semaphore) == -1 && errno == EINTR) {
    }
}

// Tells a relay that waits on news rather than a clock that a read or the child's end is
// there: a descriptor, so that it can wait on it and the channel in one poll. The hand-off's
// own, reached here rather than handed over: the waiter posts after clearing child_running,
// when the relay may have returned already.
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
int learn_child_end(child_run *child, int options)
{
    siginfo_t info{};
    int result =
        wait_for_end(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT | options);
    if (result == 0 && info.si_pid == 0)
        return 0;
    child->status = result == 0 ? exit_status_of(&info) : STATUS_WAIT_FAILED;
    handoff.child_ended.store(1);
    child->child_running.store(0, std::memory_order_release);
    wake_relay();
    return 1;
}

// Reads what the pipe holds, up to read_bytes, into `filling` and publishes it. Waiting
// happens in poll, so a reader blocked there holds no bytes; from the read until the bytes are
// published the sequence is odd. Returns the bytes taken, 0 for none, -1 on failure.
int take_read(reader_handoff *shared, filled_area *filling, int timeout_ms)
{
    pollfd readable{shared->read_fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&readable, 1, timeout_ms);
    while (ready == -1 && errno == EINTR);
    if (ready <= 0)
        return ready;
    shared->read_sequence.fetch_add(1);
    ssize_t taken =
        read(shared->read_fd, filling->area.data, static_cast<std::size_t>(shared->read_bytes));
    if (taken > 0) {
        filling->bytes.store(static_cast<int>(taken), std::memory_order_relaxed);
        shared->bytes_taken.fetch_add(static_cast<uint64_t>(taken));
        filling->ready.store(1, std::memory_order_release);
    }
    shared->read_sequence.fetch_add(1);
    // After the sequence is even again, so that a relay woken now can count the pipe. A reader
    // that sends its reads itself wakes the relay only once it has sent them.
    if (!shared->reader_sends)
        wake_relay();
    return static_cast<int>(taken);
}

// It touches the child's run state, in main's frame, only until it clears child_running, and
// the relay does not return before it sees that.
void *wait_child(void *child)
{
    learn_child_end(static_cast<child_run *>(child), 0);
    return nullptr;
}

// Fills the areas in turn, each once the gate lets it. A read that brings nothing (end of
// file, failure) ends the reading for good; a terminal's master, which the editor shares and
// may have made non-blocking, can be found empty after poll, and is waited on again. Its end
// is EIO.
int send_read(filled_area *sent, long sender, bool keep_cr);

// Sends the read in `area`, unless the relay has closed the stream for the exit record; the
// relay learns of it only once the child has ended, when it waits for the last of it.
void send_own_read(reader_handoff *shared, filled_area *area)
{
    pthread_mutex_lock(&shared->send_lock);
    int count = shared->closed ? 0 : send_read(area, shared->sender, shared->keep_cr);
    area->ready.store(0, std::memory_order_release);
    pthread_mutex_unlock(&shared->send_lock);
    shared->bytes_sent.fetch_add(static_cast<uint64_t>(count));
    if (shared->child_ended.load() == 1)
        wake_relay();
}

void *read_output(void *shared_area)
{
    auto *shared = static_cast<reader_handoff *>(shared_area);
    sem_post(&shared->reader_started);
    for (;;) {
        if (!shared->reader_sends)
            wait_for(&shared->read_gate);
        int taken;
        do
            taken = take_read(shared, &shared->area, WAIT_FOR_BYTES);
        while (taken == -1 && errno == EAGAIN);
        if (taken <= 0)
            return nullptr;
        if (shared->reader_sends)
            send_own_read(shared, &shared->area);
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
int start_worker(void *(*work)(void *), void *given)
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
        pthread_create(&thread, &attributes, work, given) == 0)
        result = 0;
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    pthread_attr_destroy(&attributes);
    return result;
}

// The job of a worker that could not be started, done once per poll without blocking; the
// read goes into the area the relay sends next.
void stand_in_for_missing(const relay_workers &workers, child_run *child, reader_handoff *shared,
                          filled_area *next)
{
    if (!workers.waiter && child->child_running.load(std::memory_order_acquire) == 1)
        learn_child_end(child, WNOHANG);
    if (!workers.reader && next->ready.load(std::memory_order_acquire) == 0)
        take_read(shared, next, TAKE_WHAT_IS_THERE);
}

// Counts, at a moment when the reader holds no bytes, the bytes taken from the pipe so far
// plus those still in it. Once the child has ended, all it wrote lies within that count.
// Returns false when a read was under way; the next poll tries again.
bool count_pipe_bytes(const reader_handoff *shared, uint64_t *total)
{
    unsigned before = shared->read_sequence.load();
    if (before & 1)
        return false;
    uint64_t taken = shared->bytes_taken.load();
    int waiting = 0;
    if (ioctl(shared->read_fd, FIONREAD, &waiting) == -1)
        waiting = 0;
    if (shared->read_sequence.load() != before)
        return false;
    *total = taken + static_cast<uint64_t>(waiting);
    return true;
}

// On a terminal FIONREAD counts only the master's own queue: what the child wrote may still
// wait in the kernel's buffer between the two sides, which fills the queue as it empties. A
// poll that finds the master empty has moved all of that over first, and then what was taken
// is all there is. While the master holds bytes only a bound is known, kept in `progress`.
// Returns true once counted; false when a read was under way or the master held bytes.
bool count_terminal_bytes(const reader_handoff *shared, relay_progress *progress)
{
    unsigned before = shared->read_sequence.load();
    if (before & 1)
        return false;
    uint64_t taken = shared->bytes_taken.load();
    pollfd master{shared->read_fd, POLLIN, 0};
    int ready = poll(&master, 1, 0);
    bool holds_bytes = ready > 0 && (master.revents & POLLIN) != 0;
    int waiting = 0;
    if (holds_bytes && ioctl(shared->read_fd, FIONREAD, &waiting) == -1)
        waiting = 0;
    if (ready == -1 || shared->read_sequence.load() != before)
        return false;
    if (!holds_bytes) {
        progress->child_bytes = taken;
        return true;
    }
    uint64_t most = taken + static_cast<uint64_t>(waiting) + TERMINAL_IN_FLIGHT_MAX;
    if (most < progress->child_bytes_most)
        progress->child_bytes_most = most;
    return false;
}

// True once the child has ended and all it wrote has been sent. What a grandchild writes
// after the child's end is not waited for, on a terminal past the bound alone.
bool child_done(const child_run *child, const reader_handoff *shared, relay_progress *progress)
{
    if (child->child_running.load(std::memory_order_acquire) == 1)
        return false;
    if (shared->reader_sends)
        progress->sent = shared->bytes_sent.load();
    if (!progress->counted)
        progress->counted = shared->terminal ? count_terminal_bytes(shared, progress)
                                             : count_pipe_bytes(shared, &progress->child_bytes);
    return (progress->counted && progress->sent >= progress->child_bytes) ||
           progress->sent >= progress->child_bytes_most;
}

// Sends the read waiting in `sent` as output records, each blanked on its own so that a NUL
// ends the blanking of its record alone, as it would in a read of one block. Returns its size.
int send_read(filled_area *sent, long sender, bool keep_cr)
{
    int count = sent->bytes.load(std::memory_order_relaxed);
    for (int at = 0; at < count && !keep_cr; at += PORT_BLOCK_SIZE) {
        int size = count - at < PORT_BLOCK_SIZE ? count - at : PORT_BLOCK_SIZE;
        blank_carriage_returns(sent->area.data + at, size);
    }
    output_batch batch;
    if (output_batch_of(&batch, &sent->area, sender, count) != -1)
        send_batch(&batch);
    sent->ready.store(0, std::memory_order_release);
    return count;
}

// With no fixed pace: waits until a worker has posted news, or POLL_INTERVAL_MS at most,
// watching the channel all the while as watch_channel does. News is taken (the count read and
// so cleared) only after the relay has acted on it, so that a read goes out first; the relay
// then looks at the flags once more, and news posted after that wakes the next wait.
void wait_for_news(int wake_fd, relay_progress *progress)
{
    if (progress->news_unread) {
        progress->news_unread = false;
        uint64_t news;
        ssize_t taken = read(wake_fd, &news, sizeof news);
        static_cast<void>(taken);
        return;
    }
    pollfd watched[2] = {{STDOUT_FILENO, 0, 0}, {wake_fd, POLLIN, 0}};
    int ready = poll(watched, 2, POLL_INTERVAL_MS);
    if (ready == -1 && errno != EINTR) {
        watch_channel(POLL_INTERVAL_MS);
        return;
    }
    // The channel's reader has gone: watch_channel sees it at once and ends the server.
    if (ready > 0 && watched[0].revents != 0)
        watch_channel(0);
    progress->news_unread = ready > 0 && (watched[1].revents & POLLIN) != 0;
}

// The wait between two looks at the workers: a fixed sleep, or none at all. Without an
// eventfd nothing can wake the relay, and it keeps the designed pace.
void wait_between_polls(int poll_ms, int wake_fd, relay_progress *progress)
{
    if (poll_ms != POLL_ON_WAKE)
        watch_channel(poll_ms);
    else if (wake_fd != -1)
        wait_for_news(wake_fd, progress);
    else
        watch_channel(POLL_INTERVAL_MS);
}

void reap_child(pid_t pid)
{
    siginfo_t ended{};
    best_effort(wait_for_end(P_PID, static_cast<id_t>(pid), &ended, WEXITED));
}

} // namespace

int pipe_read_bytes(int poll_ms)
{
    return poll_ms == POLL_ON_WAKE ? WHOLE_READ_BYTES : PORT_BLOCK_SIZE;
}

void relay_output(child_run *child)
{
    if (child->child_running.load(std::memory_order_acquire) == 0)
        return;
    reader_handoff *shared = &handoff;
    shared->read_fd = child->read_fd;
    shared->read_bytes = pipe_read_bytes(child->poll_ms);
    shared->terminal = child->terminal;
    if (child->poll_ms == POLL_ON_WAKE)
        shared->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sem_init(&shared->read_gate, 0, 0);
    sem_init(&shared->reader_started, 0, 0);

    shared->sender = child->sender;
    shared->keep_cr = child->keep_cr;
    shared->reader_sends = child->poll_ms == POLL_ON_WAKE && shared->wake_fd != -1;
    relay_workers workers{start_worker(wait_child, child) == 0,
                          start_worker(read_output, shared) == 0};
    // Without a reader the relay reads and sends, as at a fixed pace.
    if (!workers.reader)
        shared->reader_sends = false;
    if (workers.reader) {
        wait_for(&shared->reader_started);
        if (!shared->reader_sends)
            sem_post(&shared->read_gate);
    }

    relay_progress progress;
    filled_area *next = &shared->area;
    for (;;) {
        wait_between_polls(child->poll_ms, shared->wake_fd, &progress);
        stand_in_for_missing(workers, child, shared, next);
        if (child_done(child, shared, &progress))
            break;
        // A reader that sends its reads itself leaves the relay only the child's end to see.
        if (!shared->reader_sends && next->ready.load(std::memory_order_acquire) == 1) {
            progress.sent += static_cast<uint64_t>(send_read(next, child->sender, child->keep_cr));
            // With no reader the gate is never waited on; opening it costs nothing.
            sem_post(&shared->read_gate);
            // The child's last read is out: the exit record follows now, not a poll later.
            if (child_done(child, shared, &progress))
                break;
        }
    }
    // Nothing the reader reads from now on is the child's to send: the exit record is next.
    pthread_mutex_lock(&shared->send_lock);
    shared->closed = true;
    pthread_mutex_unlock(&shared->send_lock);
    stop_passing_signals();
    reap_child(child->pid);
}

// The NUL and each carriage return are found with memchr, which scans a block many bytes at
// a time: most output has none of either.
void blank_carriage_returns(unsigned char *block, int count)
{
    auto *end =
        static_cast<unsigned char *>(std::memchr(block, NUL, static_cast<std::size_t>(count)));
    if (end == nullptr)
        end = block + count;
    for (unsigned char *at = block; at < end; ++at) {
        at = static_cast<unsigned char *>(
            std::memchr(at, CARRIAGE_RETURN, static_cast<std::size_t>(end - at)));
        if (at == nullptr)
            return;
        *at = SPACE;
    }
}
