// The terminal tapline opens for the program itself, when the editor asks for one with
// TAPLINE_OPEN_TERMINAL: set up as the library sets up its own, so that a program on the far
// side of a wrapper sees the terminal it would see at home.
#pragma once

struct own_terminal {
    int master;     // tapline's: read for output, written for input; non-blocking
    int other_side; // the program's, to start it on
};

// Opens a pair with the library's modes and the window `columns` by `rows`, both ends
// close-on-exec, neither tapline's controlling terminal. 0, or -1 with errno set and nothing
// left open.
int open_own_terminal(int columns, int rows, own_terminal *terminal);
