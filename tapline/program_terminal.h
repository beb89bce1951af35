// The terminal the program runs on when the editor asks for one: the editor holds the master
// and hands it to tapline as its standard input.
#pragma once

// Opens the other side of `master`, close-on-exec and without making it tapline's own
// terminal. Returns it, or -1 with errno set: ENOTTY when `master` is no pseudo-terminal master.
[[nodiscard]] int open_program_terminal(int master);
