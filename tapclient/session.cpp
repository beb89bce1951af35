// A session: one tapline, its two pipes and the reader of its stream. Nothing here blocks
// but tap_session_finish, which waits for tapline alone.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
// This header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include "common/exit_status.h"
#include "tapclient/record_reader.h"
#include "tapclient/server_spawn.h"
#include "tapclient/tapclient.h"

namespace {

constexpr std::size_t PUMP_BLOCK_SIZE = 8 * RECORD_MAX_BYTES;
constexpr int HELD_SIGNALS = 64;   // the kernel's signal numbers, 1 to 64, one bit each
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

// Until the start record, tapline may not yet have set up the passing on of signals, and one
// sent to it then would end it instead: signals asked for are held and sent with the start
// record. After an error record there is no program to signal.
enum signal_phase { SIGNALS_HELD, SIGNALS_SENT, SIGNALS_DROPPED };

} // namespace

struct tap_session {
    pid_t server_pid;
    int server_pidfd; // -1 without process descriptors: then the id serves
    int records_fd;   // -1 once closed
    int input_fd;     // -1 once closed
    bool stream_over; // the stream has ended, soundly or not: nothing more is read
    // Read and written by tap_session_signal, which a signal handler may call.
    int signal_phase;
    std::uint64_t held_signals;
    tap_reader reader;
    unsigned char block[PUMP_BLOCK_SIZE];
};

namespace {

int misuse(int error)
{
    errno = error;
    return -1;
}

void close_open(int *fd)
{
    if (*fd != -1)
        close(*fd);
    *fd = -1;
}

// A child that stopped reading must not kill the editor with SIGPIPE, yet the editor's
// disposition is its own: the signal is held back in this thread and taken if the write
// raised it.
ssize_t write_without_sigpipe(int fd, const void *bytes, std::size_t size)
{
    sigset_t pipe_signal, kept, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &kept);
    ssize_t wrote;
    do {
        wrote = write(fd, bytes, size);
    } while (wrote == -1 && errno == EINTR);
    int error = errno;
    if (wrote == -1 && error == EPIPE && !was_pending) {
        timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    errno = error;
    return wrote;
}

} // namespace

tap_session *tap_session_start(const char *server, char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    auto *session = static_cast<tap_session *>(std::malloc(sizeof(tap_session)));
    if (session == nullptr)
        return nullptr;
    server_link link;
    if (spawn_server(server, argv, &link) == -1) {
        int error = errno;
        std::free(session);
        errno = error;
        return nullptr;
    }
    session->server_pid = link.pid;
    session->server_pidfd = link.pidfd;
    session->records_fd = link.records_fd;
    session->input_fd = link.input_fd;
    session->stream_over = false;
    session->signal_phase = SIGNALS_HELD;
    session->held_signals = 0;
    reader_start(&session->reader);
    return session;
}

int tap_session_fd(const tap_session *session)
{
    return session == nullptr ? misuse(EINVAL) : session->records_fd;
}

int tap_session_input_fd(const tap_session *session)
{
    if (session == nullptr)
        return misuse(EINVAL);
    return session->input_fd == -1 ? misuse(EBADF) : session->input_fd;
}

namespace {

// The editor's callback, and the session that sees each record first.
struct pump_call {
    tap_session *session;
    tap_record_fn fn;
    void *context;
};

void release_held_signals(tap_session *session, signal_phase phase);

void see_record(const tap_record *record, void *context)
{
    auto *call = static_cast<pump_call *>(context);
    if (record->kind == TAP_START)
        release_held_signals(call->session, SIGNALS_SENT);
    else if (record->kind == TAP_ERROR)
        release_held_signals(call->session, SIGNALS_DROPPED);
    if (call->fn != nullptr)
        call->fn(record, call->context);
}

} // namespace

int tap_session_pump(tap_session *session, tap_record_fn fn, void *context)
{
    if (session == nullptr || session->stream_over)
        return misuse(EINVAL);
    pump_call call{session, fn, context};
    for (;;) {
        ssize_t got = read(session->records_fd, session->block, sizeof session->block);
        if (got > 0) {
            if (tap_reader_feed(&session->reader, session->block, static_cast<std::size_t>(got),
                                see_record, &call) == -1) {
                session->stream_over = true;
                return -1;
            }
        } else if (got == 0) {
            session->stream_over = true;
            return tap_reader_end(&session->reader);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 1;
        } else if (errno != EINTR) {
            session->stream_over = true;
            return -1;
        }
    }
}

const char *tap_session_problem(const tap_session *session, unsigned long long *offset)
{
    return session == nullptr ? nullptr : tap_reader_problem(&session->reader, offset);
}

ssize_t tap_session_send(tap_session *session, const void *bytes, std::size_t size)
{
    if (session == nullptr || (bytes == nullptr && size > 0))
        return misuse(EINVAL);
    if (session->input_fd == -1)
        return misuse(EBADF);
    if (size == 0)
        return 0;
    return write_without_sigpipe(session->input_fd, bytes, size);
}

int tap_session_close_input(tap_session *session)
{
    if (session == nullptr)
        return misuse(EINVAL);
    if (session->input_fd == -1)
        return misuse(EBADF);
    close_open(&session->input_fd);
    return 0;
}

namespace {

// Through the process descriptor a signal reaches tapline or fails with ESRCH, never a
// process that took its id after someone else reaped it.
int signal_server(const tap_session *session, int signal_number)
{
    if (session->server_pidfd != -1)
        return pidfd_send_signal(session->server_pidfd, signal_number, nullptr, 0);
    return kill(session->server_pid, signal_number);
}

// Sends (or drops) what is held. Both the pump and tap_session_signal take the held set
// whole, so each signal held goes once, whichever of them comes second.
int send_held_signals(tap_session *session)
{
    std::uint64_t held = std::atomic_ref<std::uint64_t>(session->held_signals).exchange(0);
    int phase = std::atomic_ref<int>(session->signal_phase).load();
    int result = 0;
    for (int signal_number = 1; held != 0 && phase == SIGNALS_SENT; ++signal_number) {
        std::uint64_t bit = std::uint64_t{1} << (signal_number - 1);
        if ((held & bit) == 0)
            continue;
        held &= ~bit;
        if (signal_server(session, signal_number) == -1 && result == 0)
            result = -1;
    }
    return result;
}

void release_held_signals(tap_session *session, signal_phase phase)
{
    std::atomic_ref<int>(session->signal_phase).store(phase);
    send_held_signals(session);
}

} // namespace

// Lock-free, and each path a few system calls at most, so a signal handler may call it.
int tap_session_signal(tap_session *session, int signal_number)
{
    if (session == nullptr)
        return misuse(EINVAL);
    // SIGKILL ends tapline at once, wherever it is; 0 only asks whether it is there.
    int phase = std::atomic_ref<int>(session->signal_phase).load();
    if (phase == SIGNALS_SENT || signal_number == SIGKILL || signal_number == 0)
        return signal_server(session, signal_number);
    if (signal_number < 1 || signal_number > HELD_SIGNALS)
        return misuse(EINVAL);
    std::atomic_ref<std::uint64_t>(session->held_signals)
        .fetch_or(std::uint64_t{1} << (signal_number - 1));
    // The start record may have come meanwhile; then what is held goes now.
    if (std::atomic_ref<int>(session->signal_phase).load() != SIGNALS_HELD)
        return send_held_signals(session);
    return 0;
}

namespace {

// tapline's exit status as waited for, or -1 with errno set. Through the process descriptor
// when there is one, else by the id.
int wait_for_server(const tap_session *session)
{
    bool by_descriptor = session->server_pidfd != -1;
    idtype_t which = by_descriptor ? static_cast<idtype_t>(P_PIDFD) : P_PID;
    id_t id = by_descriptor ? static_cast<id_t>(session->server_pidfd)
                            : static_cast<id_t>(session->server_pid);
    siginfo_t info {};
    int waited;
    do
        waited = waitid(which, id, &info, WEXITED);
    while (waited == -1 && errno == EINTR);
    return waited == -1 ? -1 : exit_status_of(&info);
}

} // namespace

int tap_session_finish(tap_session *session)
{
    if (session == nullptr)
        return misuse(EINVAL);
    close_open(&session->input_fd);
    close_open(&session->records_fd);
    int status = wait_for_server(session);
    int error = errno;
    close_open(&session->server_pidfd);
    std::free(session);
    return status == -1 ? misuse(error) : status;
}
