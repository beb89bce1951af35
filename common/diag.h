// Messages on standard error: "PROGRAM: WHAT: REASON\n", written whole however long each
// part is, since an argument or a file name can be any length.
#pragma once

#include <cstddef>
#include <sys/uio.h>

constexpr int DIAG_PARTS = 6;

// Lays the message out as parts, with no copy: "PROGRAM: WHAT: REASON\n", or "PROGRAM: WHAT\n"
// when `reason` is null. Returns the number of parts used.
int diag_parts(iovec parts[DIAG_PARTS], const char *program, const char *what,
               const char *reason);

// Writes the message to `fd`. Returns 0, or -1 with errno set.
int write_diag(int fd, const char *program, const char *what, const char *reason);
