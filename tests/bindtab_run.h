// Runs a program as the end-to-end suites need: chosen descriptors on 0 and 1, and what it
// writes to standard output and standard error caught in memory files.
#pragma once

#include <string>
#include <vector>

struct program_run {
    int status;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// A descriptor for standard input that holds `bytes`.
int input_holding(const std::string &bytes);

// Runs `argv` with `in` on standard input and `out` on standard output (-1: caught); the
// caller keeps both descriptors.
program_run run_program(const std::vector<std::string> &argv, int in, int out = -1);

// Runs bindtab with `bytes` on standard input.
program_run run_bindtab(const std::string &bytes);
