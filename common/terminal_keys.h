// A terminal's keys sent from the master's side, as a keyboard would send them: by the library
// to its own terminal, and by tapline to the one it opens on the far side of a wrapper.
#pragma once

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
