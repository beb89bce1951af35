#include "tapline/job_events.h"

#include <csignal>
#include <cstdint>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/process_end.h"
#include "protocol/record_wire.h"
#include "tapline/channel.h"
#include "tapline/child_end.h"
#include "tapline/record_stream.h"

namespace {

constexpr int SIGNALS_PER_READ = 4;

// A stop and a continue alternate, as the kernel reports them: the same kind twice running is
// one change seen twice, by its SIGCHLD and by the wait.
void send_event(job_events *events, long sender, int code, int signal_number)
{
    int kind = code == CLD_STOPPED ? EXTENDED_STOPPED : EXTENDED_CONTINUED;
    if ((code != CLD_STOPPED && code != CLD_CONTINUED) || kind == events->last_sent)
        return;
    extended_record record;
    int length = kind == EXTENDED_STOPPED ? wide_extended(&record, sender, kind, signal_number)
                                          : extended_of(&record, sender, kind, nullptr, 0);
    send_record(record.bytes, length);
    events->last_sent = kind;
}

} // namespace

int watch_job_events(job_events *events, child_end *end)
{
    events->shares_end = end->by_signal;
    if (end->by_signal) {
        events->fd = end->fd;
        end->by_signal = false;
        return 0;
    }
    sigset_t set = child_end_signals();
    events->fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    return events->fd == -1 ? -1 : 0;
}

void send_job_events(job_events *events, const child_end *end, long sender)
{
    // Each SIGCHLD carries its change; one that came while another was pending is lost, and
    // the wait below then finds the change the child is in.
    signalfd_siginfo taken[SIGNALS_PER_READ];
    ssize_t got;
    while ((got = read(events->fd, taken, sizeof taken)) > 0) {
        for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof taken[0]); ++i) {
            if (static_cast<pid_t>(taken[i].ssi_pid) == end->pid)
                send_event(events, sender, taken[i].ssi_code, taken[i].ssi_status);
        }
    }
    // Without WEXITED the wait cannot reap the child nor take its end; the kernel holds one
    // stop or continue at a time, and the wait takes it.
    siginfo_t info{};
    if (wait_for_end(P_PID, static_cast<id_t>(end->pid), &info, WSTOPPED | WCONTINUED | WNOHANG) ==
            -1 ||
        info.si_pid == 0)
        return;
    send_event(events, sender, info.si_code, info.si_status);
}
