// Which signal goes where: the six that tapline passes on go to tapline, every other one
// straight to the program's process group, and SIGKILL to both. Until the start record they
// are held. Lock-free throughout, and each path a few system calls at most (a /proc lookup
// once per session), so a signal handler may signal a session.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
// This header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include "common/best_effort.h"
#include "protocol/passed_signals.h"
#include "tapclient/fail_with.h"
#include "tapclient/proc_child.h"
#include "tapclient/program_id.h"
#include "tapclient/session.h"
#include "tapclient/tapclient.h"
#include "tapclient/terminal.h"

namespace {

constexpr int LAST_SIGNAL = 64; // the kernel's signal numbers, 1 to 64, one bit each
// pidfd_send_signal(2)'s PIDFD_SIGNAL_PROCESS_GROUP, Linux 6.9, which the C library's
// headers may not name yet.
constexpr unsigned int SIGNAL_PROCESS_GROUP = 1U << 2;
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic_ref<int>::is_always_lock_free);

// On a terminal these go where the keys would send them: to the foreground process group, so
// that an interactive shell's command is interrupted or stopped and the shell lives on.
bool is_key_signal(int signal_number)
{
    return signal_number == SIGINT || signal_number == SIGQUIT || signal_number == SIGTSTP;
}

bool passed_by_tapline(int signal_number)
{
    for (int passed : PASSED_ON_SIGNALS) {
        if (passed == signal_number)
            return true;
    }
    return false;
}

// Whether tapline has ended, learnt without reaping it; reaped by someone else counts too.
bool tapline_ended(const tap_session *session)
{
    siginfo_t ended{};
    int error = errno;
    if (wait_on_tapline(session, &ended, WEXITED | WNOHANG | WNOWAIT) == -1)
        return errno == ECHILD;
    errno = error;
    return ended.si_pid != 0;
}

// tapline while it runs: a signal for a job whose tapline has ended fails with ESRCH, even
// though its zombie would take it.
[[nodiscard]] int signal_running_tapline(const tap_session *session, int signal_number)
{
    return tapline_ended(session) ? fail_with(ESRCH) : signal_tapline(session, signal_number);
}

// Through the program's descriptor the signal reaches the process group that the program
// leads, even once the program has been reaped, as long as a member is left; never another
// group that took its number. An older kernel takes only kill(-group), safe while the
// program, whose id is the group's, is not reaped: then its number cannot be another's.
[[nodiscard]] int signal_program_group(const tap_session *session, const known_program *program,
                                       int signal_number)
{
    if (program->pidfd != NO_DESCRIPTOR) {
        if (pidfd_send_signal(program->pidfd, signal_number, nullptr, SIGNAL_PROCESS_GROUP) == 0)
            return 0;
        if (errno != EINVAL || pidfd_send_signal(program->pidfd, 0, nullptr, 0) == -1)
            return -1;
    } else if (parent_of(program->pid) != session->tapline_pid ||
               signal_tapline(session, 0) == -1) {
        return fail_with(ESRCH);
    }
    return kill(-program->pid, signal_number);
}

// The program's group, the program learned first when it is not known yet.
[[nodiscard]] int signal_group(tap_session *session, int signal_number)
{
    known_program program;
    if (learn_program(session, ANY_LOW_BITS, &program) == -1)
        return -1;
    return signal_program_group(session, &program, signal_number);
}

// Both at once. tapline first, so that it never sends an exit record for a program it saw
// killed; but without a descriptor the group is reached only while tapline holds the program,
// so then the group goes first.
[[nodiscard]] int kill_job(tap_session *session, int phase)
{
    known_program program;
    bool known = phase == SIGNALS_DROPPED ? known_program_of(session, &program) == 0
                                          : learn_program(session, ANY_LOW_BITS, &program) == 0;
    int group = -1;
    // A job an interactive shell runs in a group of its own, in the foreground.
    if (session->terminal_fd != -1) {
        pid_t foreground = foreground_group(session->terminal_fd);
        if (foreground > 0 && (!known || foreground != program.pid))
            best_effort(kill(-foreground, SIGKILL));
    }
    if (known && program.pidfd == NO_DESCRIPTOR)
        group = signal_program_group(session, &program, SIGKILL);
    int tapline = signal_running_tapline(session, SIGKILL);
    if (known && program.pidfd != NO_DESCRIPTOR)
        group = signal_program_group(session, &program, SIGKILL);
    return group == 0 || tapline == 0 ? 0 : fail_with(ESRCH);
}

// Once the start record has come. tapline passes its six on only while it runs; after that
// they too go straight to what is left of the group.
[[nodiscard]] int send_now(tap_session *session, int signal_number)
{
    // The terminal's foreground group is the job's only while the program lives.
    if (session->terminal_fd != -1 && is_key_signal(signal_number))
        return program_has_ended(session) ? fail_with(ESRCH)
                                          : signal_foreground(session->terminal_fd, signal_number);
    if (passed_by_tapline(signal_number) && !tapline_ended(session))
        return signal_tapline(session, signal_number);
    if (signal_number == 0) {
        known_program program;
        if (known_program_of(session, &program) == -1)
            return signal_running_tapline(session, 0);
        return signal_program_group(session, &program, 0);
    }
    return signal_group(session, signal_number);
}

// Sends (or drops) what is held. Both the pump and tap_session_signal take the held set
// whole, so each signal held goes once, whichever of them comes second.
[[nodiscard]] int send_held_signals(tap_session *session)
{
    std::uint64_t held = std::atomic_ref<std::uint64_t>(session->held_signals).exchange(0);
    int phase = std::atomic_ref<int>(session->signal_phase).load();
    int result = 0;
    for (int signal_number = 1; held != 0 && phase == SIGNALS_SENT; ++signal_number) {
        std::uint64_t bit = std::uint64_t{1} << (signal_number - 1);
        if ((held & bit) == 0)
            continue;
        held &= ~bit;
        if (send_now(session, signal_number) == -1 && result == 0)
            result = -1;
    }
    return result;
}

} // namespace

int signal_tapline(const tap_session *session, int signal_number)
{
    if (session->tapline_pidfd != -1)
        return pidfd_send_signal(session->tapline_pidfd, signal_number, nullptr, 0);
    return kill(session->tapline_pid, signal_number);
}

void release_held_signals(tap_session *session, signal_phase phase)
{
    std::atomic_ref<int>(session->signal_phase).store(phase);
    best_effort(send_held_signals(session));
}

void continue_job(const tap_session *session)
{
    known_program program;
    if (!session->stream_over && known_program_of(session, &program) == 0)
        best_effort(signal_program_group(session, &program, SIGCONT));
    best_effort(signal_tapline(session, SIGCONT));
}

int tap_session_signal(tap_session *session, int signal_number)
{
    if (session == nullptr || signal_number < 0 || signal_number > LAST_SIGNAL)
        return fail_with(EINVAL);
    // The far tapline reads records only once its program runs: none needs holding.
    if (session->wrapped)
        return signal_far(session, signal_number);
    int phase = std::atomic_ref<int>(session->signal_phase).load();
    if (signal_number == SIGKILL)
        return kill_job(session, phase);
    if (phase == SIGNALS_SENT)
        return send_now(session, signal_number);
    // 0 only asks whether tapline is there.
    if (signal_number == 0)
        return signal_running_tapline(session, 0);
    if (phase == SIGNALS_DROPPED)
        return 0;
    std::atomic_ref<std::uint64_t>(session->held_signals)
        .fetch_or(std::uint64_t{1} << (signal_number - 1));
    // The start record may have come meanwhile; then what is held goes now.
    if (std::atomic_ref<int>(session->signal_phase).load() != SIGNALS_HELD)
        return send_held_signals(session);
    return 0;
}
