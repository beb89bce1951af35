// Name lookup by index instead of a walk of the command table.
#pragma once

#include <cstddef>

// find_command's answer for the `size` bytes at `name` (not NUL-terminated): the first row
// whose name begins with them, or -1. Bytes that no name holds, NUL among them, match nothing.
int lookup_command(const char *name, std::size_t size);
