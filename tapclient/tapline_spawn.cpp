// Starting tapline: three pipes, their far ends on tapline's 0, 1 and 2, and nothing else of
// the editor's; the near ends stay with the editor, non-blocking. tapline starts in a process
// group of its own, with every signal at its default and none blocked.
#include "tapclient/tapline_spawn.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/descriptor.h"
#include "common/spawn.h"

namespace {

constexpr char INSTALLED_TAPLINE[] = TAPCLIENT_TAPLINE_PATH;
constexpr int FIRST_FREE_FD = 3;
constexpr char WRAPPER_PATH[] = "/bin:/usr/bin"; // where a wrapper is found without PATH
// The record channel holds several of tapline's whole reads at the fast pace, so that tapline
// writes one while the editor reads the one before; it costs kernel memory only while full.
constexpr int RECORDS_PIPE_BYTES = 256 * 1024;

struct pipe_ends {
    fd_owner read;
    fd_owner write;
};

// A close-on-exec pipe with both ends above 2, so that putting one end on tapline's 0, 1 or
// 2 can never overwrite another. Returns 0, or -1 with errno set.
[[nodiscard]] int make_pipe(pipe_ends *ends)
{
    int made[2];
    if (pipe2(made, O_CLOEXEC) == -1)
        return -1;
    fd_owner *owners[2] = {&ends->read, &ends->write};
    for (int i = 0; i < 2; ++i) {
        owners[i]->fd = made[i];
        if (made[i] < FIRST_FREE_FD) {
            fd_owner low(made[i]);
            owners[i]->fd = fcntl(low.fd, F_DUPFD_CLOEXEC, FIRST_FREE_FD);
        }
    }
    return ends->read.fd != -1 && ends->write.fd != -1 ? 0 : -1;
}

// /dev/null for reading, above 2 as a pipe's ends are. Returns 0, or -1 with errno set.
int open_null_input(fd_owner *null_input)
{
    null_input->fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_input->fd != -1 && null_input->fd < FIRST_FREE_FD) {
        fd_owner low(null_input->fd);
        null_input->fd = fcntl(low.fd, F_DUPFD_CLOEXEC, FIRST_FREE_FD);
    }
    return null_input->fd == -1 ? -1 : 0;
}

// Only the editor's own end is made non-blocking: each end is an open file of its own, so
// tapline's ends stay as tapline expects them.
[[nodiscard]] int set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags == -1 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// tapline's argument vector: its own path, the placeholder, then the program's; the path
// comes first, in the same allocation, made absolute when it is relative and tapline is to start in
// another directory, so that it names the file the editor meant. nullptr and ENOMEM when
// there is no memory for it.
char **tapline_argv(const char *tapline, const char *directory, char *const argv[])
{
    std::size_t count = 0;
    while (argv[count] != nullptr)
        ++count;
    char here[PATH_MAX] = "";
    if (directory != nullptr && tapline[0] != '/' && getcwd(here, sizeof here) == nullptr)
        return nullptr;
    std::size_t here_size = std::strlen(here);
    std::size_t tapline_size = std::strlen(tapline) + 1;
    std::size_t vector_size = (count + 3) * sizeof(char *);
    auto *args = static_cast<char **>(std::malloc(vector_size + here_size + 1 + tapline_size));
    if (args == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    char *path = reinterpret_cast<char *>(args) + vector_size;
    std::memcpy(path, here, here_size);
    if (here_size > 0)
        path[here_size++] = '/';
    std::memcpy(path + here_size, tapline, tapline_size);
    args[0] = path;
    args[1] = const_cast<char *>(TAPLINE_PLACEHOLDER);
    std::memcpy(args + 2, argv, (count + 1) * sizeof(char *));
    return args;
}

// tapline starts as a terminal starts a shell: every signal at its default and none blocked.
// What the editor ignores or blocks for itself would otherwise reach the program, which could
// not be interrupted, or would see a broken pipe as a write error. It leaves the editor's
// process group, which a shell's job control or a terminal signals as a whole: the session
// signals tapline alone, once. Its messages go to the session, never to the editor's screen.
// The start borrows the editor's memory until tapline runs, so a large editor starts it as
// fast as a small one.
[[nodiscard]] int spawn_on(char *const args[], const tapline_request *request,
                           const int descriptors[3], tapline_link *link)
{
    sigset_t every, none;
    sigfillset(&every);
    sigemptyset(&none);
    spawn_plan plan;
    spawn_plan_start(&plan, args[0], args);
    if (request->environment != nullptr)
        plan.environment = request->environment;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        plan.descriptors[fd] = descriptors[fd];
    plan.defaults = &every;
    plan.mask = &none;
    plan.grouping = SPAWN_NEW_GROUP;
    plan.directory = request->directory;
    // A wrapper is named as a shell would find it, on the editor's own PATH.
    const char *path = std::getenv("PATH");
    if (request->command != nullptr)
        plan.search_path = path != nullptr ? path : WRAPPER_PATH;
    plan.share_memory = true;
    spawned started;
    if (spawn_process(&plan, &started) == -1)
        return -1;
    link->pid = started.pid;
    link->pidfd = started.pidfd;
    return 0;
}

} // namespace

int spawn_tapline(const tapline_request *request, char *const argv[], tapline_link *link)
{
    pipe_ends input, records, errors;
    bool input_piped = request->terminal == -1 && !request->null_input;
    // tapline hands its standard input to the program as it stands.
    if (request->terminal == -1 && request->null_input && open_null_input(&input.read) == -1)
        return -1;
    if ((input_piped && (make_pipe(&input) == -1 || set_nonblocking(input.write.fd) == -1)) ||
        make_pipe(&records) == -1 || make_pipe(&errors) == -1 ||
        set_nonblocking(records.read.fd) == -1 || set_nonblocking(errors.read.fd) == -1)
        return -1;
    // A size the kernel refuses (past the user's share of pipe memory) leaves the pipe as made.
    best_effort(fcntl(records.write.fd, F_SETPIPE_SZ, RECORDS_PIPE_BYTES));
    const char *tapline = request->tapline != nullptr ? request->tapline : INSTALLED_TAPLINE;
    char **args = request->command != nullptr ? const_cast<char **>(request->command)
                                              : tapline_argv(tapline, request->directory, argv);
    if (args == nullptr)
        return -1;
    int descriptors[3] = {request->terminal == -1 ? input.read.fd : request->terminal,
                          records.write.fd, errors.write.fd};
    int result = spawn_on(args, request, descriptors, link);
    if (request->command == nullptr)
        std::free(args);
    if (result == -1)
        return -1;
    // The far ends are tapline's alone now; the near ends stay with the session.
    link->input_fd = input.write.release();
    link->records_fd = records.read.release();
    link->errors_fd = errors.read.release();
    return 0;
}
