// The size of tapdump's own terminal, for a program it runs on a terminal of its own.
#pragma once

struct window_size {
    int columns;
    int rows;
};

// Standard output's window when it is a terminal that has one, else 80 by 24. Only system
// calls, so a signal handler may ask.
window_size own_window_size();
