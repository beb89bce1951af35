// A pseudo-terminal as a program of the editor's gets it, set up alike wherever it is opened:
// by the library for a session's program, or by tapline on the far side of a wrapper.
#pragma once

// The largest window side a session may ask for.
constexpr int TERMINAL_SIDE_MAX = 65535;

// Opens a pair and returns its master, close-on-exec and non-blocking, with the modes a
// buffer of the editor wants (no echo; lines end in LF alone; canonical input with ^C ^\ ^Z
// and ^D; no flow control) and the window `columns` by `rows`. -1 with errno set when no
// pair can be had (the kernel's limit reached), nothing left open.
[[nodiscard]] int open_terminal(int columns, int rows);

// The program's foreground group is sent SIGWINCH by the kernel. 0, or -1 with errno set.
[[nodiscard]] int resize_terminal(int master, int columns, int rows);
