#include "relay.h"

#include "launcher.h"
#include "record_stream.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int POLL_INTERVAL_MS = 75;
constexpr int SIGNAL_STATUS_BASE = 128;   // a child ended by signal N reports 128 + N, as shells do
constexpr int WAIT_FAILED_STATUS = -1;    // what a failed wait for the child reports
constexpr unsigned char CARRIAGE_RETURN = 13;
constexpr unsigned char SPACE = 32;
constexpr unsigned char NUL = 0;
constexpr int WAIT_FOR_BYTES = -1;
constexpr int TAKE_WHAT_IS_THERE = 0;
#ifdef MERN_SANITIZED
// The sanitizer runtimes run their own code on a worker's stack.
constexpr size_t SANITIZED_STACK_BYTES = 1 << 20;
#endif

// What the relay shares with its workers. It outlives relay_output: the reader is never
// stopped, and ends with the process.
struct relay_state {
    int read_fd = -1;
    pid_t child_pid = -1;
    std::atomic<int> status{0};
    std::atomic<int> data_ready{0};
    std::atomic<int> bytes_read{0};
    std::atomic<uint64_t> bytes_taken{0};        // taken from the pipe since the start
    std::atomic<unsigned> read_sequence{0};      // odd while a block is in the reader's hands
    sem_t read_gate;                             // 0 closed: the reader may not read yet
    sem_t reader_started;                        // posted once the reader runs
};

relay_state shared;

// Takes the semaphore, waiting as long as it takes; the post that opens it publishes what was
// written before.
void wait_for(sem_t &semaphore)
{
    while (sem_wait(&semaphore) == -1 && errno == EINTR) {
    }
}

void sleep_ms(int ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

int exit_status(int wait_status)
{
    if (WIFSIGNALED(wait_status))
        return SIGNAL_STATUS_BASE + WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

// Returns 1 once the child has ended, its status stored before child_running is cleared;
// 0 while it still runs (only with WNOHANG).
int reap_child(int options)
{
    int wait_status = 0;
    pid_t ended;
    do
        ended = waitpid(shared.child_pid, &wait_status, options);
    while (ended == -1 && errno == EINTR);
    if (ended == 0)
        return 0;
    shared.status.store(ended == -1 ? WAIT_FAILED_STATUS : exit_status(wait_status),
                        std::memory_order_relaxed);
    child_running.store(0, std::memory_order_release);
    return 1;
}

// Reads the next block into the record buffer's data area and publishes it. Waiting happens
// in poll, so a reader blocked there holds no bytes; from the read until the block is
// published the sequence is odd. Returns the bytes taken, 0 for none, -1 on failure.
int take_block(int timeout_ms)
{
    pollfd readable{shared.read_fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&readable, 1, timeout_ms);
    while (ready == -1 && errno == EINTR);
    if (ready <= 0)
        return ready;
    shared.read_sequence.fetch_add(1);
    ssize_t taken = read(shared.read_fd, record_buffer.data, PORT_BLOCK_SIZE);
    if (taken > 0) {
        shared.bytes_read.store(static_cast<int>(taken), std::memory_order_relaxed);
        shared.bytes_taken.fetch_add(static_cast<uint64_t>(taken));
        shared.data_ready.store(1, std::memory_order_release);
    }
    shared.read_sequence.fetch_add(1);
    return static_cast<int>(taken);
}

void *wait_child(void *)
{
    reap_child(0);
    return nullptr;
}

void *read_output(void *)
{
    sem_post(&shared.reader_started);
    for (;;) {
        wait_for(shared.read_gate);
        shared.data_ready.store(0, std::memory_order_release);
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

int start_worker(void *(*work)(void *))
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return -1;
    int result = -1;
    pthread_t thread;
    if (pthread_attr_setstacksize(&attributes, worker_stack_bytes()) == 0 &&
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
        pthread_create(&thread, &attributes, work, nullptr) == 0)
        result = 0;
    pthread_attr_destroy(&attributes);
    return result;
}

// Counts, at a moment when the reader holds no block, the bytes taken from the pipe so far
// plus those still in it. Once the child has ended, all it wrote lies within that count.
// Returns false when a read was under way; the next poll tries again.
bool count_pipe_bytes(uint64_t &total)
{
    unsigned before = shared.read_sequence.load();
    if (before & 1)
        return false;
    uint64_t taken = shared.bytes_taken.load();
    int waiting = 0;
    if (ioctl(shared.read_fd, FIONREAD, &waiting) == -1)
        waiting = 0;
    if (shared.read_sequence.load() != before)
        return false;
    total = taken + static_cast<uint64_t>(waiting);
    return true;
}

int send_block()
{
    int count = shared.bytes_read.load(std::memory_order_relaxed);
    blank_carriage_returns(record_buffer.data, count);
    int length = output_record(record_buffer, count);
    if (length != -1)
        write_record(STDOUT_FILENO, &record_buffer, length);
    shared.data_ready.store(0, std::memory_order_release);
    return count;
}

} // namespace

void relay_output(int read_fd, pid_t child_pid, int &status)
{
    if (child_running.load(std::memory_order_acquire) == 0)
        return;
    shared.read_fd = read_fd;
    shared.child_pid = child_pid;
    sem_init(&shared.read_gate, 0, 0);
    sem_init(&shared.reader_started, 0, 0);

    // A worker that cannot be started has its job done here instead, once per poll and
    // without blocking.
    bool waiter = start_worker(wait_child) == 0;
    bool reader = start_worker(read_output) == 0;
    if (reader) {
        wait_for(shared.reader_started);
        sem_post(&shared.read_gate);
    }

    uint64_t sent = 0;
    uint64_t child_bytes = 0;
    bool counted = false;
    for (;;) {
        sleep_ms(POLL_INTERVAL_MS);
        if (!waiter && child_running.load(std::memory_order_acquire) == 1)
            reap_child(WNOHANG);
        if (!reader && shared.data_ready.load(std::memory_order_acquire) == 0)
            take_block(TAKE_WHAT_IS_THERE);
        if (child_running.load(std::memory_order_acquire) == 0) {
            // What a grandchild writes after the child's end is not waited for.
            if (!counted)
                counted = count_pipe_bytes(child_bytes);
            if (counted && sent >= child_bytes)
                break;
        }
        if (shared.data_ready.load(std::memory_order_acquire) == 1) {
            sent += static_cast<uint64_t>(send_block());
            if (reader)
                sem_post(&shared.read_gate);
        }
    }
    status = shared.status.load(std::memory_order_relaxed);
}

void blank_carriage_returns(unsigned char *block, int count)
{
    for (int i = 0; i < count && block[i] != NUL; ++i) {
        if (block[i] == CARRIAGE_RETURN)
            block[i] = SPACE;
    }
}
