// A stop that escalates: the job is asked to end, and killed when its stream has not ended
// by the end of the grace. The editor keeps no timer: the session's wake descriptor holds
// the stop's timer beside the record channel, so the editor's poll wakes at the grace's end
// and the pump carries out the kill.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/descriptor.h"
#include "tapclient/fail_with.h"
#include "tapclient/session.h"
#include "tapclient/tapclient.h"

namespace {

constexpr long MILLISECONDS_PER_SECOND = 1000;
constexpr long NANOSECONDS_PER_MILLISECOND = 1000000;

int watch(int wake_fd, int fd)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return epoll_ctl(wake_fd, EPOLL_CTL_ADD, fd, &event);
}

// The timer, made at the first stop and watched from then on. 0, or -1 with errno set.
int stop_timer(tap_session *session)
{
    if (session->stop_timer_fd != -1)
        return 0;
    fd_owner timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (timer.fd == -1 || watch(session->wake_fd, timer.fd) == -1)
        return -1;
    session->stop_timer_fd = timer.release();
    return 0;
}

// Sets the timer to end in `milliseconds`, unless a stop already pending ends sooner.
int arm(tap_session *session, int milliseconds)
{
    itimerspec left{};
    if (session->stop_pending && timerfd_gettime(session->stop_timer_fd, &left) == 0) {
        long left_ms = left.it_value.tv_sec * MILLISECONDS_PER_SECOND +
                       left.it_value.tv_nsec / NANOSECONDS_PER_MILLISECOND;
        if (left_ms <= milliseconds)
            return 0;
    }
    itimerspec grace{};
    grace.it_value.tv_sec = milliseconds / MILLISECONDS_PER_SECOND;
    grace.it_value.tv_nsec = (milliseconds % MILLISECONDS_PER_SECOND) * NANOSECONDS_PER_MILLISECOND;
    if (timerfd_settime(session->stop_timer_fd, 0, &grace, nullptr) == -1)
        return -1;
    session->stop_pending = true;
    return 0;
}

// Whether the grace has ended; the timer's count read, so that the wake descriptor is quiet
// again.
bool grace_over(const tap_session *session)
{
    std::uint64_t expirations = 0;
    ssize_t got;
    do
        got = read(session->stop_timer_fd, &expirations, sizeof expirations);
    while (got == -1 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof expirations);
}

void kill_now(tap_session *session)
{
    session->stop_pending = false;
    int error = errno;
    best_effort(tap_session_signal(session, SIGKILL));
    errno = error;
}

// Until tapline has ended or the grace is over, whichever comes first. Without a process
// descriptor for tapline the grace is waited out whole.
void wait_out_grace(const tap_session *session)
{
    pollfd watched[2] = {{session->stop_timer_fd, POLLIN, 0}, {session->tapline_pidfd, POLLIN, 0}};
    nfds_t count = session->tapline_pidfd != -1 ? 2 : 1;
    while (poll(watched, count, -1) == -1 && errno == EINTR) {
    }
}

} // namespace

int make_wake(tap_session *session)
{
    session->wake_fd = epoll_create1(EPOLL_CLOEXEC);
    if (session->wake_fd == -1)
        return -1;
    // Non-blocking as the channel is, for editors that check.
    int flags = fcntl(session->wake_fd, F_GETFL);
    if (flags == -1 || fcntl(session->wake_fd, F_SETFL, flags | O_NONBLOCK) == -1 ||
        watch(session->wake_fd, session->records_fd) == -1)
        return -1;
    return 0;
}

int tap_session_stop(tap_session *session, int grace_milliseconds)
{
    if (session == nullptr || grace_milliseconds < 0)
        return fail_with(EINVAL);
    if (session->stream_over)
        return fail_with(ESRCH);
    if (grace_milliseconds == 0)
        return tap_session_signal(session, SIGKILL);
    // The far tapline keeps the grace and carries out the kill.
    if (session->wrapped) {
        control_command stop{};
        stop.kind = CONTROL_STOP;
        stop.value = grace_milliseconds;
        return send_control(session, &stop);
    }
    // A shell on a terminal ignores SIGTERM; the hangup is what ends it and its jobs.
    int polite = session->terminal_fd != -1 ? SIGHUP : SIGTERM;
    if (stop_timer(session) == -1 || tap_session_signal(session, polite) == -1)
        return -1;
    // A stopped job acts on the signal only once it runs again.
    best_effort(tap_session_signal(session, SIGCONT));
    return arm(session, grace_milliseconds);
}

void carry_out_stop(tap_session *session)
{
    if (session->stop_pending && grace_over(session))
        kill_now(session);
}

void forget_stop(tap_session *session)
{
    if (!session->stop_pending)
        return;
    session->stop_pending = false;
    itimerspec off{};
    best_effort(timerfd_settime(session->stop_timer_fd, 0, &off, nullptr));
}

void end_stop_before_finish(tap_session *session)
{
    if (!session->stop_pending)
        return;
    wait_out_grace(session);
    carry_out_stop(session);
}
