// How a new process tells the one that made it why it could not run its program: the errno
// of the step that failed, on a close-on-exec pipe that a successful exec closes unwritten.
#pragma once

// In the new process: writes errno on `report_fd` and ends with `status`.
[[noreturn]] void report_start_failure(int report_fd, int status);

// In the parent, once its own copy of the write end is closed: 1 with the new process's
// errno in `*reason` when it could not run its program, 0 when it did, -1 with errno set
// when the report cannot be read.
[[nodiscard]] int read_start_report(int report_fd, int *reason);
