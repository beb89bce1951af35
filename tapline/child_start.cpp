#include "tapline/child_start.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "common/spawn.h"

namespace {

constexpr const char *DEFAULT_PATH = "/bin:/usr/bin"; // the search path when PATH is unset

} // namespace

// The start borrows tapline's memory until the child's exec rather than copying it: tapline has
// one thread, and a copy would have tapline fault in each page it writes afterwards.
pid_t start_child(int output_fd, int error_fd, int input_fd, bool on_terminal, int argc,
                  char *argv[], const start_signals *signals, int *pidfd)
{
    if (argc <= PROGRAM_ARG) {
        errno = EINVAL;
        return -1;
    }
    const char *path = std::getenv("PATH");
    spawn_plan plan;
    spawn_plan_start(&plan, argv[PROGRAM_ARG], argv + PROGRAM_ARG);
    plan.search_path = path != nullptr ? path : DEFAULT_PATH;
    plan.descriptors[STDOUT_FILENO] = output_fd;
    plan.descriptors[STDERR_FILENO] = error_fd != -1 ? error_fd : output_fd;
    plan.descriptors[STDIN_FILENO] = input_fd;
    if (on_terminal) {
        plan.descriptors[STDIN_FILENO] = output_fd;
        plan.terminal = output_fd;
    }
    // tapline catches or ignores these for itself; the child gets them as tapline was started.
    plan.defaults = &signals->reset;
    // Only the child may ignore SIGCHLD, as the editor had it: tapline never does, or the
    // kernel could reap the child unseen before tapline's wait.
    sigset_t child_exits;
    sigemptyset(&child_exits);
    if (signals->child_exits_ignored)
        sigaddset(&child_exits, SIGCHLD);
    plan.ignored = &child_exits;
    plan.mask = &signals->mask;
    // A session of its own: no controlling terminal to read or draw on, or the one asked for,
    // and a process group that only tapline signals, so each signal passed on arrives once. The
    // job ends with tapline however tapline ends, SIGKILL included.
    plan.grouping = SPAWN_NEW_SESSION;
    plan.death_signal = SIGKILL;
    plan.share_memory = true;
    spawned child;
    if (spawn_process(&plan, &child) == -1)
        return -1;
    *pidfd = child.pidfd;
    return child.pid;
}
