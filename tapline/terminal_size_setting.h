// A terminal tapline opens itself for the program, when the editor cannot hand it one: across
// a wrapper, the library's own terminal stays on the editor's machine.
#pragma once

// Reads TAPLINE_OPEN_TERMINAL and takes it out of the environment, so that the program gets
// the editor's environment as it was. True, with the window asked for in `*columns` and
// `*rows`, when it holds COLUMNSxROWS; false when it is unset, or holds anything else, which
// is said on standard error and leaves the program on pipes. Run before the child starts.
bool take_terminal_size_setting(int *columns, int *rows);
