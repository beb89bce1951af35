// What is known of the program is one 64-bit word, published whole by a compare-and-swap:
// the pump and a signal handler that interrupts it may learn the program at once, and the
// loser closes its own descriptor.
#include "tapclient/program_id.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <unistd.h>
// This header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include "common/descriptor.h"
#include "tapclient/fail_with.h"
#include "tapclient/proc_child.h"
#include "tapclient/tapclient.h"

namespace {

constexpr std::uint64_t NOT_LEARNED = 0;
constexpr std::uint64_t PROGRAM_GONE = ~std::uint64_t{0};
constexpr int PID_SHIFT = 32;
constexpr std::uint64_t DESCRIPTOR_MASK = 0xffffffff;
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic_ref<bool>::is_always_lock_free);

// The id above, the descriptor plus one below, so that a known program is never 0.
std::uint64_t packed(const known_program &program)
{
    return static_cast<std::uint64_t>(program.pid) << PID_SHIFT |
           static_cast<std::uint32_t>(program.pidfd + 1);
}

known_program unpacked(std::uint64_t word)
{
    return {static_cast<pid_t>(word >> PID_SHIFT),
            static_cast<int>(static_cast<std::uint32_t>(word & DESCRIPTOR_MASK)) - 1};
}

std::atomic_ref<std::uint64_t> program_word(const tap_session *session)
{
    return std::atomic_ref<std::uint64_t>(const_cast<tap_session *>(session)->program);
}

// Whether the process with the descriptor `pidfd` is still there, ended or not, and the
// process that `pid` names is tapline's child: then the descriptor holds that child.
bool held_by_tapline(const tap_session *session, pid_t pid, int pidfd)
{
    if (parent_of(pid) != session->tapline_pid)
        return false;
    if (pidfd != NO_DESCRIPTOR && pidfd_send_signal(pidfd, 0, nullptr, 0) == -1)
        return false;
    // tapline itself not yet reaped: the parent found was this session's tapline.
    return signal_tapline(session, 0) == 0;
}

} // namespace

int known_program_of(const tap_session *session, known_program *program)
{
    std::uint64_t word = program_word(session).load();
    if (word == NOT_LEARNED || word == PROGRAM_GONE)
        return fail_with(word == NOT_LEARNED ? EAGAIN : ESRCH);
    *program = unpacked(word);
    return 0;
}

int learn_program(tap_session *session, int low_bits, known_program *program)
{
    int known = known_program_of(session, program);
    if (known == 0 || errno != EAGAIN)
        return known;
    pid_t pid = find_child(session->tapline_pid, low_bits);
    if (pid == -1)
        return -1;
    int pidfd = pidfd_open(pid, 0);
    if (pidfd == -1 && errno != ENOSYS)
        return -1;
    if (!held_by_tapline(session, pid, pidfd)) {
        if (pidfd != NO_DESCRIPTOR)
            close_kept(pidfd);
        return fail_with(ESRCH);
    }
    known_program learned{pid, pidfd};
    std::uint64_t expected = NOT_LEARNED;
    if (program_word(session).compare_exchange_strong(expected, packed(learned))) {
        *program = learned;
        return 0;
    }
    if (pidfd != NO_DESCRIPTOR)
        close_kept(pidfd);
    return known_program_of(session, program);
}

void learn_program_at_start(tap_session *session, int value)
{
    known_program program;
    int low_bits = static_cast<int>(static_cast<unsigned>(value) & LOW_BITS_MASK);
    if (learn_program(session, low_bits, &program) == 0)
        return;
    if (errno == ESRCH) {
        std::uint64_t expected = NOT_LEARNED;
        program_word(session).compare_exchange_strong(expected, PROGRAM_GONE);
    } else {
        std::atomic_ref<int>(session->program_error).store(errno);
    }
}

bool program_has_ended(const tap_session *session)
{
    if (std::atomic_ref<bool>(const_cast<tap_session *>(session)->program_over).load())
        return true;
    int error = errno;
    known_program program;
    bool ended = false;
    if (known_program_of(session, &program) == -1) {
        ended = errno == ESRCH;
    } else if (program.pidfd != NO_DESCRIPTOR) {
        // A process descriptor is readable once its process has ended.
        pollfd end{program.pidfd, POLLIN, 0};
        ended = poll(&end, 1, 0) == 1;
    } else {
        ended = parent_of(program.pid) != session->tapline_pid;
    }
    errno = error;
    return ended;
}

void forget_program(tap_session *session)
{
    known_program program = unpacked(program_word(session).exchange(PROGRAM_GONE));
    if (program.pid > 0 && program.pidfd != NO_DESCRIPTOR)
        close_kept(program.pidfd);
}

pid_t tap_session_program_id(const tap_session *session)
{
    if (session == nullptr)
        return fail_with(EINVAL);
    int phase = std::atomic_ref<int>(const_cast<tap_session *>(session)->signal_phase).load();
    if (phase != SIGNALS_SENT)
        return fail_with(phase == SIGNALS_HELD ? EAGAIN : ESRCH);
    // The far side's id, which its program-id record carries.
    if (session->wrapped) {
        pid_t far = 0;
        return tap_reader_program_id(&session->reader, &far) == 0 ? far : -1;
    }
    known_program program;
    if (known_program_of(session, &program) == 0)
        return program.pid;
    // Not learned at the start record for a reason of its own, such as no descriptor left.
    int error = std::atomic_ref<int>(const_cast<tap_session *>(session)->program_error).load();
    if (errno == EAGAIN && error != 0)
        errno = error;
    return -1;
}

pid_t tap_session_server_id(const tap_session *session)
{
    return session == nullptr ? fail_with(EINVAL) : session->tapline_pid;
}
