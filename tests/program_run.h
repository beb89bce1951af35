// Starting the built programs for the end-to-end suites: chosen descriptors on 0, 1 and 2,
// and what they write caught in memory files.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

struct program_run {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// A close-on-exec memory file, for caught output or prepared input.
int memory_file();

// A memory file holding `bytes`, to be read from its start.
int input_holding(const std::string &bytes);

// Everything written to a memory file, from its start, wherever its offset stands.
std::string file_contents(int fd);

// Starts `argv`, its program found on PATH, with `in`, `out` and `err` as its descriptors 0, 1
// and 2, every signal at its default and none blocked, whatever the test itself has set.
// Returns its process id, or -1 (and a test failure) when it cannot be started.
pid_t spawn_program(const std::vector<std::string> &argv, int in, int out, int err);

// Waits for `pid`: its exit status, or 128 + the signal that ended it; -1 without a process.
int wait_program(pid_t pid);

// The same, waiting `seconds` at most: past that the process is killed and -1 returned. A
// `pid` of -1 waits for any child, such as an orphan this process has taken in as its reaper.
int wait_program_within(pid_t pid, int seconds);

// Waits, `seconds` at most, for `pid` to end once it has become this process's child, as an
// orphan does under a subreaper: its status, or -1 (and it is killed) when it still runs then.
int wait_adopted(pid_t pid, int seconds);

// Runs `argv` to its end with `in` on standard input and `out` on standard output (-1: caught);
// the caller keeps both descriptors.
program_run run_program(const std::vector<std::string> &argv, int in, int out = -1);

// How a parent with an event loop serves a program: a pipe for its input and one for its
// output, each non-blocking when asked, the input fed and the output read a block at a time
// with pauses between.
struct slow_pipes {
    bool input_non_blocking = true;
    bool output_non_blocking = true;
    int output_pipe_bytes = 0;     // the output pipe's size; 0 leaves it as it was made
    std::size_t block = 512;
    int feed_pause_ms = 2;
    int read_pause_ms = 2;
    int read_delay_ms = 0;         // before the first read, so that the output fills first
};

// Runs `argv` to its end served so, with `input` fed to it; its output and standard error
// caught. A program that stops reading ends the feeding, not the test.
program_run run_program_slowly(const std::vector<std::string> &argv, const std::string &input,
                               const slow_pipes &pipes);
