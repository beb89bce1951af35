// The child the tapline tests run, and the lead-in that sets up what tapline starts with.
// Its arguments are steps, done in order:
//   pattern N   write N pattern bytes to standard output in one write
//   flood       write pattern bytes to standard output for as long as the writes succeed
//   hex HH..    write the bytes spelt in hexadecimal in one write
//   out TEXT    write TEXT to standard output      err TEXT  the same to standard error
//   stdin       copy standard input to standard output until its end
//   pid         print the own process id           fds       list the open descriptors
//   signals     print the blocked and the ignored signals, as /proc/self/status has them
//   err-signals the same on standard error
//   await-signal  print "ready", wait for one of the signals tapline passes on, print
//               "got N" and end by that signal
//   argv        write every element of the argument vector, each ending in NUL, and end
//   hold        leave a grandchild holding descriptors 0 to 2 until standard input ends
//   sleep MS    sleep          exit N   end with status N          kill SIG  raise SIG, end
//   ignore SIG  ignore SIG     default SIG  set SIG to its default      block SIG  block SIG
//   raise SIG   raise SIG and go on (held back when SIG is blocked)
//   close FD    close FD       open-fds FIRST LAST  open /dev/null on FIRST to LAST, inherited
//   limit-fds N close every descriptor from 3 up, then allow descriptors below N only
//   terminal PATH  start a session of its own with the terminal PATH as its controlling one
//   own-group   leave the process group for one of its own
//   tty         open /dev/tty and print "tty opened", or "tty: " and why it could not
//   job         print "leader" when it leads its own session and process group, else "member"
//   on-terminal print which of 0, 1 and 2 are terminals, and whether its process group is
//               the foreground one of its controlling terminal
//   exec PROGRAM ARG..  run PROGRAM in place of this process, with what the steps set up
#include "common/fd_io.h"
#include "tests/helpers/tapline_pattern.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int HIGHEST_LISTED_FD = 1023;
constexpr int PASSED_ON[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};
constexpr int AWAIT_SECONDS = 30; // then the child gives up, so none is left behind
constexpr std::size_t FLOOD_BYTES = 4096;
constexpr int STATUS_WRITE_FAILED = 100;
constexpr int STATUS_FORK_FAILED = 101;
constexpr int STATUS_NOT_KILLED = 102;
constexpr int STATUS_UNKNOWN_STEP = 103;
constexpr int STATUS_EXEC_FAILED = 104;
constexpr int STATUS_NO_SIGNAL = 105;
constexpr int STATUS_NO_TERMINAL = 106;
constexpr int STATUS_MISSING_OPERAND = 107;

void write_out(int fd, const std::string &bytes)
{
    if (write_all(fd, bytes.data(), bytes.size()) == -1)
        std::exit(STATUS_WRITE_FAILED);
}

std::string from_hex(const char *text)
{
    std::string bytes;
    for (std::size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2)
        bytes += static_cast<char>(std::stoi(std::string(text + i, 2), nullptr, 16));
    return bytes;
}

void copy_input()
{
    char buffer[4096];
    ssize_t n;
    while ((n = read_some(STDIN_FILENO, buffer, sizeof buffer)) > 0)
        write_out(STDOUT_FILENO, std::string(buffer, static_cast<std::size_t>(n)));
}

std::string open_descriptors()
{
    std::string list = "fds";
    for (int fd = 0; fd <= HIGHEST_LISTED_FD; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            list += ' ';
            list += std::to_string(fd);
        }
    }
    return list + "\n";
}

// The SigBlk and SigIgn lines of /proc/self/status, as they stand.
std::string signal_lines()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return "no status\n";
    std::string lines;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "SigBlk:", 7) == 0 || std::strncmp(line, "SigIgn:", 7) == 0)
            lines += line;
    }
    std::fclose(status);
    return lines;
}

void await_signal()
{
    sigset_t awaited;
    sigemptyset(&awaited);
    for (int signal_number : PASSED_ON)
        sigaddset(&awaited, signal_number);
    sigprocmask(SIG_BLOCK, &awaited, nullptr);
    write_out(STDOUT_FILENO, "ready\n");
    timespec limit{AWAIT_SECONDS, 0};
    int got;
    do
        got = sigtimedwait(&awaited, nullptr, &limit);
    while (got == -1 && errno == EINTR);
    if (got == -1)
        std::exit(STATUS_NO_SIGNAL);
    write_out(STDOUT_FILENO, "got " + std::to_string(got) + "\n");
    // Ended by the signal itself, and with no core file for SIGQUIT.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(got, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &awaited, nullptr);
    raise(got);
    std::exit(STATUS_NOT_KILLED);
}

void flood()
{
    std::string bytes = tapline_pattern(FLOOD_BYTES);
    for (;;)
        write_out(STDOUT_FILENO, bytes);
}

void leave_grandchild()
{
    pid_t pid = fork();
    if (pid == -1)
        std::exit(STATUS_FORK_FAILED);
    if (pid == 0) {
        char byte;
        while (read_some(STDIN_FILENO, &byte, 1) > 0) {
        }
        _exit(0);
    }
}

void open_null_on(int first, int last)
{
    for (int fd = first; fd <= last; ++fd) {
        int opened = open("/dev/null", O_RDONLY);
        if (opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void block_signal(int signal_number)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    sigprocmask(SIG_BLOCK, &one, nullptr);
}

// A session of its own whose controlling terminal is `path`, as a terminal starts a shell;
// the descriptor stays open, outside 0, 1 and 2, so the terminal lasts.
void take_terminal(const char *path)
{
    setsid();
    if (open(path, O_RDWR) == -1)
        std::exit(STATUS_NO_TERMINAL);
}

void limit_descriptors(long count)
{
    for (int fd = 3; fd <= HIGHEST_LISTED_FD; ++fd)
        close(fd);
    rlimit limit{static_cast<rlim_t>(count), static_cast<rlim_t>(count)};
    setrlimit(RLIMIT_NOFILE, &limit);
}

// What a step gives back: GO_ON, or the status the child ends with at once.
constexpr int GO_ON = -1;
constexpr int ALL_THAT_FOLLOW = -1;

int run_pattern(char **operand, char **)
{
    write_out(STDOUT_FILENO, tapline_pattern(std::stoul(operand[0])));
    return GO_ON;
}
int run_flood(char **, char **)
{
    flood();
    return GO_ON;
}
int run_hex(char **operand, char **)
{
    write_out(STDOUT_FILENO, from_hex(operand[0]));
    return GO_ON;
}
int run_out(char **operand, char **)
{
    write_out(STDOUT_FILENO, operand[0]);
    return GO_ON;
}
int run_err(char **operand, char **)
{
    write_out(STDERR_FILENO, operand[0]);
    return GO_ON;
}
int run_stdin(char **, char **)
{
    copy_input();
    return GO_ON;
}
int run_pid(char **, char **)
{
    write_out(STDOUT_FILENO, std::to_string(getpid()) + "\n");
    return GO_ON;
}
int run_fds(char **, char **)
{
    write_out(STDOUT_FILENO, open_descriptors());
    return GO_ON;
}
int run_signals(char **, char **)
{
    write_out(STDOUT_FILENO, signal_lines());
    return GO_ON;
}
int run_err_signals(char **, char **)
{
    write_out(STDERR_FILENO, signal_lines());
    return GO_ON;
}
int run_await_signal(char **, char **)
{
    await_signal();
    return GO_ON;
}
int run_hold(char **, char **)
{
    leave_grandchild();
    return GO_ON;
}
int run_sleep(char **operand, char **)
{
    sleep_ms(std::atoi(operand[0]));
    return GO_ON;
}
int run_exit(char **operand, char **)
{
    return std::atoi(operand[0]);
}
int run_kill(char **operand, char **)
{
    raise(std::atoi(operand[0]));
    return STATUS_NOT_KILLED;
}
int run_raise(char **operand, char **)
{
    raise(std::atoi(operand[0]));
    return GO_ON;
}
int run_ignore(char **operand, char **)
{
    signal(std::atoi(operand[0]), SIG_IGN);
    return GO_ON;
}
int run_default(char **operand, char **)
{
    signal(std::atoi(operand[0]), SIG_DFL);
    return GO_ON;
}
int run_block(char **operand, char **)
{
    block_signal(std::atoi(operand[0]));
    return GO_ON;
}
int run_close(char **operand, char **)
{
    close(std::atoi(operand[0]));
    return GO_ON;
}
int run_open_fds(char **operand, char **)
{
    open_null_on(std::atoi(operand[0]), std::atoi(operand[1]));
    return GO_ON;
}
int run_limit_fds(char **operand, char **)
{
    limit_descriptors(std::atol(operand[0]));
    return GO_ON;
}
int run_terminal(char **operand, char **)
{
    take_terminal(operand[0]);
    return GO_ON;
}
int run_own_group(char **, char **)
{
    setpgid(0, 0);
    return GO_ON;
}

int run_argv(char **, char **argv)
{
    std::string all;
    for (char **arg = argv; *arg != nullptr; ++arg)
        all += std::string(*arg) + '\0';
    write_out(STDOUT_FILENO, all);
    return 0;
}

int run_tty(char **, char **)
{
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY);
    write_out(STDOUT_FILENO, terminal != -1 ? std::string("tty opened\n")
                                            : std::string("tty: ") + std::strerror(errno) + "\n");
    return GO_ON;
}

int run_job(char **, char **)
{
    bool leader = getsid(0) == getpid() && getpgrp() == getpid();
    write_out(STDOUT_FILENO, leader ? "leader\n" : "member\n");
    return GO_ON;
}

int run_on_terminal(char **, char **)
{
    std::string report = "terminals";
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (isatty(fd) == 1) {
            report += ' ';
            report += std::to_string(fd);
        }
    }
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    bool foreground = terminal != -1 && tcgetpgrp(terminal) == getpgrp();
    if (terminal != -1)
        close(terminal);
    report += foreground ? ", foreground\n" : ", not foreground\n";
    write_out(STDOUT_FILENO, report);
    return GO_ON;
}

int run_exec(char **operand, char **)
{
    execv(operand[0], operand);
    return STATUS_EXEC_FAILED;
}

struct step {
    const char *name;
    int operands; // how many arguments after the name are the step's; at least one for
                  // ALL_THAT_FOLLOW
    int (*run)(char **operand, char **argv);
};

const step steps[] = {
    {"pattern", 1, run_pattern},
    {"flood", 0, run_flood},
    {"hex", 1, run_hex},
    {"out", 1, run_out},
    {"err", 1, run_err},
    {"stdin", 0, run_stdin},
    {"pid", 0, run_pid},
    {"fds", 0, run_fds},
    {"signals", 0, run_signals},
    {"err-signals", 0, run_err_signals},
    {"await-signal", 0, run_await_signal},
    {"argv", 0, run_argv},
    {"hold", 0, run_hold},
    {"sleep", 1, run_sleep},
    {"exit", 1, run_exit},
    {"kill", 1, run_kill},
    {"raise", 1, run_raise},
    {"ignore", 1, run_ignore},
    {"default", 1, run_default},
    {"block", 1, run_block},
    {"close", 1, run_close},
    {"open-fds", 2, run_open_fds},
    {"limit-fds", 1, run_limit_fds},
    {"terminal", 1, run_terminal},
    {"own-group", 0, run_own_group},
    {"tty", 0, run_tty},
    {"job", 0, run_job},
    {"on-terminal", 0, run_on_terminal},
    {"exec", ALL_THAT_FOLLOW, run_exec},
};

const step *find_step(const char *name)
{
    for (const step &candidate : steps) {
        if (std::strcmp(candidate.name, name) == 0)
            return &candidate;
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc;) {
        const step *found = find_step(argv[i]);
        if (found == nullptr) {
            std::fprintf(stderr, "tapline_test_child: unknown step %s\n", argv[i]);
            return STATUS_UNKNOWN_STEP;
        }
        int left = argc - i - 1;
        bool takes_all = found->operands == ALL_THAT_FOLLOW;
        if (left < (takes_all ? 1 : found->operands)) {
            std::fprintf(stderr, "tapline_test_child: %s needs more arguments\n", argv[i]);
            return STATUS_MISSING_OPERAND;
        }
        int status = found->run(argv + i + 1, argv);
        if (status != GO_ON)
            return status;
        i += 1 + (takes_all ? left : found->operands);
    }
    return 0;
}
