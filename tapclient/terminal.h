// A pseudo-terminal for a session's program. The session opens it and keeps the master, for
// input, resizing and end of input; tapline gets the master as its standard input and starts
// the program on the other side.
#pragma once

// Opened and resized as tapline opens its own, and its keys sent alike.
#include "common/terminal_keys.h"
#include "common/terminal_setup.h"
