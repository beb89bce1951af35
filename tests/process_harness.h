// Starting the built programs for the end-to-end suites: chosen descriptors on 0, 1 and 2, what
// they write caught in memory files or read from pipes as it comes, and every wait and every
// read bounded by a deadline, past which the test fails and the program is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// The one deadline of the suites' reads, waits and pumps. Generous: it only turns a hang into a
// failure, on a loaded machine too.
constexpr int TEST_DEADLINE_SECONDS = 30;

// Every deadline is multiplied by this, for a slow machine or a sanitizer build: the whole
// number from 1 up in MERN_TEST_TIME_SCALE, 1 when it is unset; any other value is a test
// failure, and 1.
constexpr const char *TIME_SCALE_VARIABLE = "MERN_TEST_TIME_SCALE";
int test_time_scale();

// `seconds` from now, scaled. Every loop that waits in a test stops at one.
struct test_deadline {
    explicit test_deadline(int seconds = TEST_DEADLINE_SECONDS);
    bool passed() const;
    int milliseconds_left() const; // for poll(2): 0 once passed
    int seconds;                   // as scaled, for a failure's message
    std::chrono::steady_clock::time_point at;
};

struct program_run {
    int status = -1; // the exit status, or 128 + the signal that ended it; -1 past the deadline
    std::string out;
    std::string err;
};

// A close-on-exec memory file, for caught output or prepared input.
int memory_file();

// A memory file holding `bytes`, to be read from its start.
int input_holding(const std::string &bytes);

// Everything written to a memory file, from its start, wherever its offset stands.
std::string file_contents(int fd);

// A close-on-exec pipe: `read` and `write` ends, -1 where there is none.
struct fd_pair {
    int read = -1;
    int write = -1;
};

fd_pair make_pipe(int flags = 0);

// Starts `argv`, its program found on PATH, with `in`, `out` and `err` as its descriptors 0, 1
// and 2, every signal at its default and none blocked, whatever the test itself has set.
// Returns its process id, or -1 (and a test failure) when it cannot be started.
pid_t spawn_program(const std::vector<std::string> &argv, int in, int out, int err);

// Waits for `pid` to end: its exit status, or 128 + the signal that ended it. A `pid` not yet
// this process's child is waited for until it becomes one, as an orphan does under a
// subreaper; -1 waits for any child. Past `seconds` (scaled) the test fails, `pid` is killed
// and -1 returned.
int wait_program(pid_t pid, int seconds = TEST_DEADLINE_SECONDS);

// Runs `argv` to its end with `in` on standard input and `out` on standard output (-1: caught);
// the caller keeps both descriptors.
program_run run_program(const std::vector<std::string> &argv, int in, int out = -1,
                        int seconds = TEST_DEADLINE_SECONDS);

// Runs `argv` with `input` on standard input and both outputs caught; with `out` other than
// -1, standard output goes there instead.
program_run run_with_input(const std::vector<std::string> &argv, const std::string &input,
                           int out = -1);

// A program under way, its outputs read as they come. `out` and `err` are the test's ends,
// -1 once ended or when the test does not read that output.
struct live_program {
    pid_t pid = -1;
    int in = -1; // the write end of its standard input, -1 once closed
    int out = -1;
    int err = -1;
    std::string out_seen; // what has been read of each output and not yet taken
    std::string err_seen;
    std::size_t read_chunk = 4096; // the most one read of `out` takes
    int read_pause_ms = 0;         // a slow reader: the pause before each read of `out`
};

// Starts `argv` on the program's ends of `in`, `out` and `err` and closes them here; the test
// keeps in.write, out.read and err.read. `err` may share `out`'s write end (2>&1).
void start_live(live_program *program, const std::vector<std::string> &argv, fd_pair in,
                fd_pair out, fd_pair err);

// Starts `argv` on three pipes.
live_program start_live(const std::vector<std::string> &argv);

void feed(live_program *program, const std::string &bytes);

// Reads both outputs as they come until `done` holds (never, when it is empty) or both have
// ended. False when `done` is given and both ended first, or when the deadline passes; past
// the deadline the test fails.
bool read_live(live_program *program, const std::function<bool(const live_program &)> &done,
               int seconds = TEST_DEADLINE_SECONDS);

// Reads until `text` has come on standard output.
bool read_until(live_program *program, const std::string &text);

// Reads until `size` bytes have come on standard output and takes them from what was seen:
// fewer when the output ends or the deadline passes first.
std::string read_exactly(live_program *program, std::size_t size);

// Closes its standard input, reads the rest of both outputs and waits for its end; a program
// whose outputs have not ended by the deadline is killed. Its output is what was not taken.
program_run finish_live(live_program *program, int seconds = TEST_DEADLINE_SECONDS);

// How a parent with an event loop serves a program: a pipe for its input and one for its
// output, each non-blocking when asked, the input fed and the output read a chunk at a time
// with pauses between.
struct slow_pipes {
    bool input_non_blocking = true;
    bool output_non_blocking = true;
    int output_pipe_bytes = 0; // the output pipe's size; 0 leaves it as it was made
    std::size_t chunk = 512;
    int feed_pause_ms = 2;
    int read_pause_ms = 2;
    int read_delay_ms = 0; // before the first read, so that the output fills first
};

// Runs `argv` to its end served so, with `input` fed to it; its output and standard error
// caught. A program that stops reading ends the feeding, not the test.
program_run run_program_slowly(const std::vector<std::string> &argv, const std::string &input,
                               const slow_pipes &pipes);

// The state letter of /proc/PID/stat, or '?' once the process has gone.
char process_state(pid_t pid);

// Waits until `pid` is stopped (or, with `stopped` false, no longer is); false, and a test
// failure, past the deadline.
bool await_state(pid_t pid, bool stopped);

// Where PATH finds `program`, or "" when it does not.
std::string found_on_path(const std::string &program);

// A real terminal: its master side stays with the test, which types on it and reads what is
// written on the other side, found at the path `slave`. A test failure, and no path, when
// none can be opened.
struct terminal_pair {
    int master = -1;
    std::string slave;
};
terminal_pair open_test_terminal();

// strace, to make chosen system calls of a program fail on purpose: whether it can trace
// here, and the command that runs a program under it with `options` (-e trace=, -e inject=),
// following every process it starts and writing what it saw to a scratch file.
bool strace_can_trace();
struct syscall_trace {
    std::string path;
    std::vector<std::string> wrapper; // the command that runs a program under strace
};
syscall_trace start_trace(const std::vector<std::string> &options);

// What strace saw; the scratch file is then removed.
std::string take_trace(syscall_trace *trace);
