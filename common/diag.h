// Messages on standard error: "PROGRAM: WHAT: REASON\n", written whole however long each
// part is, since an argument or a file name can be any length.
#pragma once

// Writes the message to `fd`. Returns 0, or -1 with errno set.
[[nodiscard]] int write_diag(int fd, const char *program, const char *what, const char *reason);
