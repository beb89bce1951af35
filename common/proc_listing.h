// The numbered entries of a /proc directory (processes, descriptors), read with getdents64(2)
// rather than readdir(3), which may allocate: system calls alone, so a new process that shares
// its parent's memory, or a signal handler, may list them.
#pragma once

// Calls `each` with the number of every entry of `directory` whose name is a decimal number,
// until `each` returns false. Returns 0, or -1 with errno set when the directory cannot be
// opened or read.
[[nodiscard]] int for_each_numbered_entry(const char *directory,
                                          bool (*each)(long number, void *context), void *context);
