#include "common/spawn.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/descriptor.h"
#include "common/process_end.h"
#include "common/signal_list.h"
#include "common/start_report.h"

extern char **environ;

namespace {

constexpr int FIRST_PRIVATE_FD = 3;
constexpr int PIPE_READ = 0;
constexpr int PIPE_WRITE = 1;
// The new process's own stack when it borrows the parent's memory: it only makes system calls,
// but the path lookup holds a whole path on it.
constexpr std::size_t SHARED_STACK_BYTES = 64 * 1024;

// The kernel's clone3(2) arguments, the first version of them.
struct clone_arguments {
    std::uint64_t flags;
    std::uint64_t pidfd;
    std::uint64_t child_tid;
    std::uint64_t parent_tid;
    std::uint64_t exit_signal;
    std::uint64_t stack;
    std::uint64_t stack_size;
    std::uint64_t tls;
};

// What the new process reads: the plan, and where it reports, gathered before it exists.
struct child_start {
    const spawn_plan *plan;
    int report;   // the write end of the report pipe
    pid_t parent; // checked against the death signal's parent
};

// Runs `file` as execvp(3) finds it on `path`, but never hands a file that is not a program
// to the shell: the start fails with ENOEXEC instead. Returns only on failure, errno set.
void exec_on_path(const char *file, char *const argv[], char *const environment[], const char *path)
{
    if (file[0] == '\0') {
        errno = ENOENT;
        return;
    }
    if (path == nullptr || std::strchr(file, '/') != nullptr) {
        execve(file, argv, environment);
        return;
    }
    std::size_t file_size = std::strlen(file) + 1;
    if (file_size > NAME_MAX + 1) {
        errno = ENAMETOOLONG;
        return;
    }
    char candidate[PATH_MAX + NAME_MAX + 2];
    bool refused = false;
    for (const char *start = path;; ++start) {
        const char *end = std::strchr(start, ':');
        std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
        if (length < PATH_MAX) {
            // An empty element is the working directory.
            std::memcpy(candidate, start, length);
            std::size_t at = length;
            if (length > 0)
                candidate[at++] = '/';
            std::memcpy(candidate + at, file, file_size);
            execve(candidate, argv, environment);
            if (errno == EACCES)
                refused = true;
            else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
                     errno != ETIMEDOUT)
                return;
        }
        if (end == nullptr)
            break;
        start = end;
    }
    errno = refused ? EACCES : ENOENT;
}

int set_handler(int signal_number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return sigaction(signal_number, &action, nullptr);
}

bool in_set(const sigset_t *set, int signal_number)
{
    return set != nullptr && sigismember(set, signal_number) == 1;
}

// The dispositions the plan asks for, with every signal still blocked. One pending now (a
// signal to the parent's group before the new process left it) is discarded by ignoring it
// first: it was meant for the parent, which got its own copy. A caught signal is set to its
// default too, since the handler is the parent's. Returns 0, or -1 with errno set.
int set_signals(const spawn_plan *plan)
{
    sigset_t pending;
    if (sigpending(&pending) == -1)
        return -1;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!program_may_set(signal_number))
            continue;
        // SIG_DFL is a null pointer, so whether there is a disposition to set is kept apart.
        bool set = in_set(plan->ignored, signal_number) || in_set(plan->defaults, signal_number);
        void (*wanted)(int) = in_set(plan->ignored, signal_number) ? SIG_IGN : SIG_DFL;
        bool discard = sigismember(&pending, signal_number) == 1;
        if (!set) {
            struct sigaction current {};
            if (sigaction(signal_number, nullptr, &current) == -1)
                return -1;
            bool caught = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
            set = caught || discard;
            if (!caught)
                wanted = current.sa_handler;
        }
        if (discard && set_handler(signal_number, SIG_IGN) == -1)
            return -1;
        if (set && set_handler(signal_number, wanted) == -1)
            return -1;
    }
    return 0;
}

int set_grouping(const spawn_plan *plan)
{
    switch (plan->grouping) {
    case SPAWN_SAME_GROUP: return 0;
    case SPAWN_NEW_GROUP: return setpgid(0, 0);
    case SPAWN_NEW_SESSION:
        if (setsid() == -1)
            return -1;
        return plan->terminal == -1 ? 0 : ioctl(plan->terminal, TIOCSCTTY, 0);
    }
    return 0;
}

int set_death_signal(const child_start *start)
{
    const spawn_plan *plan = start->plan;
    if (plan->death_signal == 0)
        return 0;
    if (prctl(PR_SET_PDEATHSIG, plan->death_signal) == -1)
        return -1;
    // A parent that ended before the request was made is seen as a new parent: the program
    // must not run on without it, and nobody waits for a report.
    if (getppid() != start->parent)
        _exit(STATUS_START_FAILED);
    return 0;
}

// A source among 0, 1 and 2 that is to go on another of them is first moved above them, so
// that no earlier step has replaced it by then (a swap of the two outputs, for one).
int set_descriptors(const spawn_plan *plan)
{
    int sources[STDERR_FILENO + 1];
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        sources[fd] = plan->descriptors[fd];
        if (sources[fd] >= STDIN_FILENO && sources[fd] <= STDERR_FILENO && sources[fd] != fd &&
            (sources[fd] = fcntl(sources[fd], F_DUPFD_CLOEXEC, FIRST_PRIVATE_FD)) == -1)
            return -1;
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (sources[fd] != -1 && put_on(sources[fd], fd) == -1)
            return -1;
    }
    // Whatever the parent left open beyond 0, 1 and 2 is not the program's business.
    return keep_private_descriptors(FIRST_PRIVATE_FD);
}

// The new process: each step checked, the first failure's errno reported. The group comes
// first, so that a signal to the parent's group after it cannot reach the new process.
[[noreturn]] void become_program(const child_start *start)
{
    const spawn_plan *plan = start->plan;
    if (set_grouping(plan) == 0 && set_death_signal(start) == 0 && set_descriptors(plan) == 0 &&
        (plan->directory == nullptr || chdir(plan->directory) == 0) && set_signals(plan) == 0 &&
        sigprocmask(SIG_SETMASK, plan->mask, nullptr) == 0)
        exec_on_path(plan->program, plan->argv, plan->environment, plan->search_path);
    report_start_failure(start->report, STATUS_START_FAILED);
}

#ifndef MERN_SANITIZED
int run_shared(void *start)
{
    become_program(static_cast<const child_start *>(start));
}

// A new process that borrows this one's memory and runs on a stack of its own until its exec;
// the calling thread waits meanwhile. Returns the id, or -1 with errno set.
pid_t start_shared(const child_start *start, int *pidfd)
{
    void *stack = mmap(nullptr, SHARED_STACK_BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return -1;
    void *top = static_cast<char *>(stack) + SHARED_STACK_BYTES;
    void *argument = const_cast<child_start *>(start);
    int flags = CLONE_VM | CLONE_VFORK | SIGCHLD;
    pid_t pid = clone(run_shared, top, flags | CLONE_PIDFD, argument, pidfd);
    // A kernel older than process descriptors refuses the flag.
    if (pid == -1 && errno == EINVAL) {
        *pidfd = -1;
        pid = clone(run_shared, top, flags, argument);
    }
    int error = errno;
    best_effort(munmap(stack, SHARED_STACK_BYTES));
    errno = error;
    return pid;
}
#endif

// A new process that goes on here as a copy of this one, as fork(2) makes it, with a process
// descriptor for it taken at its birth. clone3(2) is refused with ENOSYS by older kernels and
// with EPERM by some sandboxes; the older clone(2) takes the same flag; without either, fork(2),
// and no descriptor. Returns the id (0 in the new process), or -1 with errno set.
pid_t start_copy(int *pidfd)
{
    clone_arguments arguments{};
    arguments.flags = CLONE_PIDFD;
    arguments.pidfd = reinterpret_cast<std::uintptr_t>(pidfd);
    arguments.exit_signal = SIGCHLD;
    long pid = syscall(SYS_clone3, &arguments, sizeof arguments);
    if (pid != -1 || (errno != ENOSYS && errno != EPERM))
        return static_cast<pid_t>(pid);
    *pidfd = -1;
#if defined(__x86_64__) || defined(__aarch64__)
    // On these the third argument is where the kernel puts the descriptor.
    pid = syscall(SYS_clone, CLONE_PIDFD | SIGCHLD, nullptr, pidfd, nullptr, nullptr);
    if (pid != -1 || (errno != EINVAL && errno != ENOSYS && errno != EPERM))
        return static_cast<pid_t>(pid);
    *pidfd = -1;
#endif
    return fork();
}

// Starts the new process, which never returns here. Returns its id, or -1 with errno set.
pid_t start_new_process(const child_start *start, int *pidfd)
{
    *pidfd = -1;
#ifndef MERN_SANITIZED
    if (start->plan->share_memory) {
        pid_t pid = start_shared(start, pidfd);
        // Refused (by a sandbox, or where the kernel lacks it): a copy is started instead.
        if (pid != -1 || (errno != EPERM && errno != ENOSYS && errno != EINVAL))
            return pid;
    }
#endif
    pid_t pid = start_copy(pidfd);
    if (pid == 0)
        become_program(start);
    return pid;
}

// Waits for a new process that could not run its program, by its descriptor. Without one, by
// its id, unless this process ignores SIGCHLD: the kernel has then reaped it, and the id may
// be another process's.
void reap_failed(pid_t pid, int pidfd)
{
    siginfo_t ended{};
    if (pidfd != -1) {
        best_effort(wait_for_end(P_PIDFD, static_cast<id_t>(pidfd), &ended, WEXITED));
        return;
    }
    struct sigaction child_exits {};
    best_effort(sigaction(SIGCHLD, nullptr, &child_exits));
    if (child_exits.sa_handler != SIG_IGN && (child_exits.sa_flags & SA_NOCLDWAIT) == 0)
        best_effort(wait_for_end(P_PID, static_cast<id_t>(pid), &ended, WEXITED));
}

} // namespace

void spawn_plan_start(spawn_plan *plan, const char *program, char *const argv[])
{
    plan->program = program;
    plan->argv = argv;
    plan->environment = environ;
    plan->search_path = nullptr;
    for (int &fd : plan->descriptors)
        fd = -1;
    plan->defaults = nullptr;
    plan->ignored = nullptr;
    plan->mask = nullptr;
    plan->grouping = SPAWN_SAME_GROUP;
    plan->terminal = -1;
    plan->directory = nullptr;
    plan->death_signal = 0;
    plan->share_memory = false;
}

int spawn_process(const spawn_plan *plan, spawned *started)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) == -1)
        return -1;
    fd_owner report_read(report[PIPE_READ]);
    fd_owner report_write(report[PIPE_WRITE]);
    // Blocked from before the new process exists until its exec, in it; the plan's mask is
    // the program's. The caller's own mask is the default for the program.
    sigset_t all, kept;
    sigfillset(&all);
    best_effort(pthread_sigmask(SIG_SETMASK, &all, &kept));
    spawn_plan with_mask = *plan;
    if (with_mask.mask == nullptr)
        with_mask.mask = &kept;
    child_start start{&with_mask, report_write.fd, getpid()};
    int pidfd = -1;
    pid_t pid = start_new_process(&start, &pidfd);
    int error = errno;
    best_effort(pthread_sigmask(SIG_SETMASK, &kept, nullptr));
    if (pid == -1) {
        errno = error;
        return -1;
    }
    fd_owner process(pidfd);
    close_open(&report_write.fd);
    // The report's end closes with the exec, so a program that is missing, not executable,
    // refused for its arguments' size, or a directory that cannot be entered, fails here.
    int reason = 0;
    if (read_start_report(report_read.fd, &reason) == 1) {
        reap_failed(pid, process.fd);
        errno = reason;
        return -1;
    }
    started->pid = pid;
    started->pidfd = process.release();
    return 0;
}
