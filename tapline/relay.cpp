#include "tapline/relay.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/fd_io.h"
#include "common/process_end.h"
#include "protocol/pace_setting.h"
#include "tapline/channel.h"
#include "tapline/control_input.h"
#include "tapline/monotonic_ms.h"
#include "tapline/record_stream.h"
#include "tapline/signals.h"

namespace {

constexpr unsigned char CARRIAGE_RETURN = 13;
constexpr unsigned char SPACE = 32;
constexpr unsigned char NUL = 0;
constexpr int NOT_WATCHED = -1;
// The most the kernel holds between the two sides of a terminal (64 KiB), and a margin for
// the one buffer it may allocate past that.
constexpr uint64_t TERMINAL_IN_FLIGHT_MAX = 64 * 1024 + 4 * 1024;
constexpr short OUTPUT_READY = POLLIN | POLLHUP | POLLERR;

// What the one poll watches, an entry each. The channel asks for no event: poll still reports
// the error or hang-up of a pipe or socket whose reader has gone, and wakes for nothing else.
enum watched_entry {
    WATCH_CHANNEL,
    WATCH_END,
    WATCH_OUTPUT,
    WATCH_ERRORS,
    WATCH_EVENTS,
    WATCH_CONTROL, // the control input, or the program's input while a record waits for it
    WATCH_COUNT,
};

struct relay_state {
    pollfd watched[WATCH_COUNT];
    int read_bytes;     // the most one read takes
    uint64_t taken = 0; // read from the output, and so sent, since the start
    bool output_open = true;
    bool ended = false;
    uint64_t child_bytes = UINT64_MAX; // all the child wrote lies within this once it has ended
    long next_look = 0;                // at a fixed pace, when the output is looked at next
    bool output_ready = false;         // found ready, and not read since
    bool end_ready = false;            // the end's descriptor found ready, and not looked at since
    read_area area;                    // what a read takes, with room for its first header
};

void watch(relay_state *relay, watched_entry entry, int fd, short events)
{
    relay->watched[entry] = {fd, events, 0};
}

// Sends the first `count` bytes of the area as output records.
void send_read(relay_state *relay, const child_run *child, int count)
{
    if (!child->keep_cr)
        blank_each_block(relay->area.data, count);
    output_batch batch;
    if (output_batch_of(&batch, &relay->area, child->sender, count) != -1)
        send_batch(&batch);
    relay->taken += static_cast<uint64_t>(count);
}

// One read of what the output holds, sent at once. Returns whether it filled the read: more
// is then likely there, and is read without a poll first. A read that finds nothing on a
// master the editor made non-blocking is no loss; one that fails otherwise, or the end of the
// output, ends the reading for good.
bool take_read(relay_state *relay, const child_run *child)
{
    ssize_t got;
    do
        got = read(child->read_fd, relay->area.data, static_cast<std::size_t>(relay->read_bytes));
    while (got == -1 && errno == EINTR);
    if (got > 0) {
        send_read(relay, child, static_cast<int>(got));
        return got == relay->read_bytes;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        relay->output_open = false;
        watch(relay, WATCH_OUTPUT, NOT_WATCHED, 0);
    }
    return false;
}

// Once the child has ended, all it wrote into a pipe has been read or waits in it; what a
// grandchild writes later is not waited for.
void count_pipe(relay_state *relay, const child_run *child)
{
    relay->child_bytes = relay->taken + static_cast<uint64_t>(bytes_waiting(child->read_fd));
}

// On a terminal FIONREAD counts only the master's own queue: what the child wrote may still
// wait in the kernel's buffer between the two sides, which fills the queue as it empties. A
// poll that finds the master empty has moved all of that over first, and then what was taken
// is all there is; while the master holds bytes only a bound is known. Counted after each
// read, when the master is most likely empty, so that a grandchild writing more often than
// the pace does not hold the end back.
void count_terminal(relay_state *relay, const child_run *child)
{
    pollfd master{child->read_fd, POLLIN, 0};
    int ready = poll(&master, 1, 0);
    if (ready == 0) {
        relay->child_bytes = relay->taken;
        return;
    }
    if (ready == -1 || (master.revents & POLLIN) == 0)
        return;
    uint64_t most = relay->taken + static_cast<uint64_t>(bytes_waiting(child->read_fd)) +
                    TERMINAL_IN_FLIGHT_MAX;
    if (most < relay->child_bytes)
        relay->child_bytes = most;
}

// Learns the child's end, if it has come, and counts what it wrote.
void look_at_child(relay_state *relay, child_run *child)
{
    if (relay->ended || child_has_ended(&child->end, &child->status, &child->wait_status) == 0)
        return;
    relay->ended = true;
    watch(relay, WATCH_END, NOT_WATCHED, 0);
    if (!child->terminal)
        count_pipe(relay, child);
    count_errors_at_end(&child->errors);
}

// True once the child has ended and all it wrote has been sent.
bool child_done(relay_state *relay, const child_run *child)
{
    if (!relay->ended || !errors_done(&child->errors))
        return false;
    if (!relay->output_open)
        return true;
    if (child->terminal && relay->taken < relay->child_bytes)
        count_terminal(relay, child);
    return relay->taken >= relay->child_bytes;
}

// Watches the output and the child's end until each is found ready, and returns how long the
// next poll may wait: with PACE_ON_WAKE a quiet child costs one wake every POLL_INTERVAL_MS; at
// a fixed pace the poll waits until the next look, and what it finds ready before then waits
// for that look unwatched, so that an idle job costs one poll a look.
int next_timeout(relay_state *relay, const child_run *child)
{
    bool output = relay->output_open && !relay->output_ready;
    watch(relay, WATCH_OUTPUT, output ? child->read_fd : NOT_WATCHED, POLLIN);
    bool end = !relay->ended && !relay->end_ready;
    watch(relay, WATCH_END, end ? child->end.fd : NOT_WATCHED, POLLIN);
    const error_relay *errors = &child->errors;
    bool error_output = errors->fd != -1 && errors->open && !errors->ready;
    watch(relay, WATCH_ERRORS, error_output ? errors->fd : NOT_WATCHED, POLLIN);
    bool events = child->events.fd != -1 && !relay->ended;
    watch(relay, WATCH_EVENTS, events ? child->events.fd : NOT_WATCHED, POLLIN);
    int timeout = POLL_INTERVAL_MS;
    if (child->pace_ms != PACE_ON_WAKE) {
        long left = relay->next_look - monotonic_ms();
        timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    if (child->control == nullptr) {
        watch(relay, WATCH_CONTROL, NOT_WATCHED, 0);
        return timeout;
    }
    return control_watch(child->control, &relay->watched[WATCH_CONTROL], timeout);
}

void note_ready(relay_state *relay, child_run *child)
{
    if ((relay->watched[WATCH_OUTPUT].revents & OUTPUT_READY) != 0)
        relay->output_ready = true;
    if ((relay->watched[WATCH_ERRORS].revents & OUTPUT_READY) != 0)
        child->errors.ready = true;
    if (relay->watched[WATCH_END].revents != 0)
        relay->end_ready = true;
}

// What one look does with what was found ready: the output's read first, so that the count
// made at the child's end finds it taken.
void look(relay_state *relay, child_run *child)
{
    if (relay->output_ready) {
        relay->output_ready = false;
        // Only our own pipe, which never blocks, is read again without a poll.
        bool again = child->pace_ms == PACE_ON_WAKE && !child->terminal;
        while (take_read(relay, child) && again) {
        }
    }
    if (child->errors.ready) {
        child->errors.ready = false;
        while (take_error_read(&child->errors) && child->pace_ms == PACE_ON_WAKE) {
        }
    }
    // Without an end to watch, the child is looked at at every look.
    if (relay->end_ready || child->end.fd == -1)
        look_at_child(relay, child);
    // A SIGCHLD for a stop or a continue is no end: the signalfd is watched again.
    relay->end_ready = false;
}

void take_job_events(relay_state *relay, child_run *child)
{
    send_job_events(&child->events, &child->end, child->sender);
    // The SIGCHLD just taken may have told of the end as well.
    if (child->events.shares_end)
        relay->end_ready = true;
}

void reap_child(pid_t pid)
{
    siginfo_t ended{};
    best_effort(wait_for_end(P_PID, static_cast<id_t>(pid), &ended, WEXITED));
}

// As the kernel treats a terminal's foreground when the session's leader goes: the hang-up,
// then a SIGCONT so that a stopped process gets it.
void end_leftovers(pid_t group)
{
    best_effort(kill(-group, SIGHUP));
    best_effort(kill(-group, SIGCONT));
}

} // namespace

int pipe_read_bytes(int pace_ms)
{
    return pace_ms == PACE_ON_WAKE ? WHOLE_READ_BYTES : PORT_BLOCK_SIZE;
}

void relay_output(child_run *child)
{
    if (child->end.pid <= 0)
        return;
    relay_state relay;
    relay.read_bytes = pipe_read_bytes(child->pace_ms);
    relay.next_look = monotonic_ms() + child->pace_ms;
    watch(&relay, WATCH_CHANNEL, STDOUT_FILENO, 0);
    for (;;) {
        int timeout = next_timeout(&relay, child);
        int ready = poll(relay.watched, WATCH_COUNT, timeout);
        // A poll that cannot be made still keeps the pace.
        if (ready == -1 && errno != EINTR)
            sleep_ms(timeout);
        if (ready > 0 && relay.watched[WATCH_CHANNEL].revents != 0)
            channel_gone(relay.watched[WATCH_CHANNEL].revents);
        if (ready > 0)
            note_ready(&relay, child);
        // A stop is sent as it is learnt: the kernel keeps it only until a continue.
        if (ready > 0 && relay.watched[WATCH_EVENTS].revents != 0)
            take_job_events(&relay, child);
        // Control records are carried out as they come, whatever the pace.
        if (child->control != nullptr)
            carry_out_control(child->control, ready > 0 ? relay.watched[WATCH_CONTROL].revents : 0,
                              relay.ended);
        if (child->pace_ms != PACE_ON_WAKE) {
            long now = monotonic_ms();
            if (now < relay.next_look)
                continue;
            relay.next_look = now + child->pace_ms;
        }
        look(&relay, child);
        if (child_done(&relay, child))
            break;
    }
    if (child->end_leftovers)
        end_leftovers(child->end.pid);
    stop_passing_signals();
    reap_child(child->end.pid);
}

int bytes_waiting(int fd)
{
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) == -1)
        return 0;
    return waiting;
}

void blank_each_block(unsigned char *bytes, int count)
{
    for (int at = 0; at < count; at += PORT_BLOCK_SIZE) {
        int size = count - at < PORT_BLOCK_SIZE ? count - at : PORT_BLOCK_SIZE;
        blank_carriage_returns(bytes + at, size);
    }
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
