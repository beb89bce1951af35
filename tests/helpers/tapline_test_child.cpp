// The child the tapline tests run, and the launcher that sets up what tapline starts with.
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
constexpr int AWAIT_SECONDS = 30;   // then the child gives up, so none is left behind
constexpr std::size_t FLOOD_BYTES = 4096;
constexpr int STATUS_WRITE_FAILED = 100;
constexpr int STATUS_FORK_FAILED = 101;
constexpr int STATUS_NOT_KILLED = 102;
constexpr int STATUS_UNKNOWN_STEP = 103;
constexpr int STATUS_EXEC_FAILED = 104;
constexpr int STATUS_NO_SIGNAL = 105;
constexpr int STATUS_NO_TERMINAL = 106;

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

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        const char *operand = i + 1 < argc ? argv[i + 1] : "";
        const char *second = i + 2 < argc ? argv[i + 2] : "";
        if (step == "pattern") {
            write_out(STDOUT_FILENO, tapline_pattern(std::stoul(operand)));
            ++i;
        } else if (step == "flood") {
            flood();
        } else if (step == "hex") {
            write_out(STDOUT_FILENO, from_hex(operand));
            ++i;
        } else if (step == "out" || step == "err") {
            write_out(step == "out" ? STDOUT_FILENO : STDERR_FILENO, operand);
            ++i;
        } else if (step == "stdin") {
            copy_input();
        } else if (step == "pid") {
            write_out(STDOUT_FILENO, std::to_string(getpid()) + "\n");
        } else if (step == "fds") {
            write_out(STDOUT_FILENO, open_descriptors());
        } else if (step == "signals" || step == "err-signals") {
            write_out(step == "signals" ? STDOUT_FILENO : STDERR_FILENO, signal_lines());
        } else if (step == "await-signal") {
            await_signal();
        } else if (step == "argv") {
            std::string all;
            for (int k = 0; k < argc; ++k)
                all += std::string(argv[k]) + '\0';
            write_out(STDOUT_FILENO, all);
            return 0;
        } else if (step == "hold") {
            leave_grandchild();
        } else if (step == "sleep") {
            sleep_ms(std::atoi(operand));
            ++i;
        } else if (step == "exit") {
            return std::atoi(operand);
        } else if (step == "kill") {
            raise(std::atoi(operand));
            return STATUS_NOT_KILLED;
        } else if (step == "raise") {
            raise(std::atoi(operand));
            ++i;
        } else if (step == "ignore" || step == "default") {
            signal(std::atoi(operand), step == "ignore" ? SIG_IGN : SIG_DFL);
            ++i;
        } else if (step == "block") {
            block_signal(std::atoi(operand));
            ++i;
        } else if (step == "close") {
            close(std::atoi(operand));
            ++i;
        } else if (step == "open-fds") {
            open_null_on(std::atoi(operand), std::atoi(second));
            i += 2;
        } else if (step == "terminal") {
            take_terminal(operand);
            ++i;
        } else if (step == "own-group") {
            setpgid(0, 0);
        } else if (step == "tty") {
            int terminal = open("/dev/tty", O_RDWR | O_NOCTTY);
            write_out(STDOUT_FILENO, terminal != -1 ? std::string("tty opened\n")
                                                    : std::string("tty: ") + std::strerror(errno) + "\n");
        } else if (step == "job") {
            bool leader = getsid(0) == getpid() && getpgrp() == getpid();
            write_out(STDOUT_FILENO, leader ? "leader\n" : "member\n");
        } else if (step == "limit-fds") {
            limit_descriptors(std::atol(operand));
            ++i;
        } else if (step == "exec" && i + 1 < argc) {
            execv(argv[i + 1], argv + i + 1);
            return STATUS_EXEC_FAILED;
        } else {
            std::fprintf(stderr, "tapline_test_child: unknown step %s\n", argv[i]);
            return STATUS_UNKNOWN_STEP;
        }
    }
    return 0;
}
