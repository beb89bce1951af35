// Runs the built tapdump (or a shell pipeline around it) for the end-to-end suites.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/program_run.h"

// Runs `argv` with `input` on standard input and both outputs caught; with `out_fd` other
// than -1, standard output goes there instead.
program_run run_with_input(const std::vector<std::string> &argv, const std::string &input,
                           int out_fd = -1);

// tapdump with `args`, reading `input`.
program_run run_tapdump(const std::vector<std::string> &args, const std::string &input,
                        int out_fd = -1);

// A tapdump fed through a pipe the test holds, its standard output a pipe the test reads.
struct live_dump {
    pid_t pid = -1;
    int in = -1;        // write end of its standard input
    int out = -1;       // read end of its standard output
    int err_file = -1;  // where its standard error is caught
};

// `launcher`, when given, runs tapdump: the command is launcher, then tapdump's path, then args.
live_dump start_live_tapdump(const std::vector<std::string> &args,
                             const std::vector<std::string> &launcher = {});

// Writes `bytes` to its standard input.
void feed(live_dump &dump, const std::string &bytes);

// Reads its standard output until `size` bytes have come, blocking as long as it takes:
// output held back would keep the test waiting here.
std::string read_exactly(live_dump &dump, size_t size);

// Closes its standard input, reads the rest of its output and waits for its end.
program_run finish_live(live_dump &dump);

// tapdump with `args` on a non-blocking pipe at each end, as an event loop hands them over:
// `input` is fed in small pieces with pauses, and the output read only after a while, in
// small pieces with pauses, so that tapdump finds its input empty and its output full.
program_run run_tapdump_nonblocking(const std::vector<std::string> &args, const std::string &input);
