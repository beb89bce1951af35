// The child the tapline tests run. Its arguments are steps, done in order:
//   pattern N   write N pattern bytes to standard output in one write
//   hex HH..    write the bytes spelt in hexadecimal in one write
//   out TEXT    write TEXT to standard output      err TEXT  the same to standard error
//   stdin       copy standard input to standard output until its end
//   pid         print the own process id           fds       list the open descriptors
//   argv        write every element of the argument vector, each ending in NUL, and end
//   hold        leave a grandchild holding descriptors 0 to 2 until standard input ends
//   sleep MS    sleep          exit N   end with status N          kill SIG  raise SIG
//   exec-ignoring-sigchld PROGRAM ARG..  run PROGRAM in place of this process, SIGCHLD ignored
#include "tapline_pattern.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int HIGHEST_LISTED_FD = 1023;

void write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)
            exit(100);
        done += static_cast<size_t>(n);
    }
}

std::string from_hex(const char *text)
{
    std::string bytes;
    for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2)
        bytes += static_cast<char>(std::stoi(std::string(text + i, 2), nullptr, 16));
    return bytes;
}

void copy_input()
{
    char buffer[4096];
    ssize_t n;
    while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0 || (n == -1 && errno == EINTR)) {
        if (n > 0)
            write_all(STDOUT_FILENO, std::string(buffer, static_cast<size_t>(n)));
    }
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

void leave_grandchild()
{
    pid_t pid = fork();
    if (pid == -1)
        exit(101);
    if (pid == 0) {
        char byte;
        ssize_t n;
        while ((n = read(STDIN_FILENO, &byte, 1)) > 0 || (n == -1 && errno == EINTR)) {
        }
        _exit(0);
    }
}

void sleep_ms(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        const char *operand = i + 1 < argc ? argv[i + 1] : "";
        if (step == "pattern") {
            write_all(STDOUT_FILENO, tapline_pattern(std::stoul(operand)));
            ++i;
        } else if (step == "hex") {
            write_all(STDOUT_FILENO, from_hex(operand));
            ++i;
        } else if (step == "out" || step == "err") {
            write_all(step == "out" ? STDOUT_FILENO : STDERR_FILENO, operand);
            ++i;
        } else if (step == "stdin") {
            copy_input();
        } else if (step == "pid") {
            write_all(STDOUT_FILENO, std::to_string(getpid()) + "\n");
        } else if (step == "fds") {
            write_all(STDOUT_FILENO, open_descriptors());
        } else if (step == "argv") {
            std::string all;
            for (int k = 0; k < argc; ++k)
                all += std::string(argv[k]) + '\0';
            write_all(STDOUT_FILENO, all);
            return 0;
        } else if (step == "exec-ignoring-sigchld" && i + 1 < argc) {
            signal(SIGCHLD, SIG_IGN);
            execv(argv[i + 1], argv + i + 1);
            return 104;
        } else if (step == "hold") {
            leave_grandchild();
        } else if (step == "sleep") {
            sleep_ms(std::stol(operand));
            ++i;
        } else if (step == "exit") {
            return std::atoi(operand);
        } else if (step == "kill") {
            raise(std::atoi(operand));
            return 102;
        } else {
            fprintf(stderr, "tapline_test_child: unknown step %s\n", argv[i]);
            return 103;
        }
    }
    return 0;
}
