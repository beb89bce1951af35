// A pseudo-terminal for a session's program. The session opens it and keeps the master, for
// input, resizing and end of input; tapline gets the master as its standard input and starts
// the program on the other side.
#pragma once

// Opened and resized as tapline opens its own: open_terminal, resize_terminal.
#include "common/terminal_setup.h"

// End of input as a keyboard gives it: the terminal's current end-of-file character, twice
// when the last byte sent left a line open (`*line_open`), since the first then only ends
// that line, and clears `*line_open` once it is sent. Never waits: 0, or -1 with errno set
// (EAGAIN when the terminal holds no more input now; a later call sends what is left).
[[nodiscard]] int end_terminal_input(int master, bool *line_open);

// SIGINT, SIGQUIT or SIGTSTP for the terminal's foreground process group, as the keys would
// send them: a shell's running command gets it, the shell itself lives on. 0, or -1 with
// errno set (EINVAL for another signal).
[[nodiscard]] int signal_foreground(int master, int signal_number);

// The terminal's foreground process group, or -1 with errno set.
[[nodiscard]] int foreground_group(int master);
