// What tapline writes on its standard error when it cannot start the child.
#pragma once

// The fatal message as it stands, then the reason line "tapline: WHAT: REASON" (or "tapline:
// WHAT" when `reason` is null), the two together at most REASON_LINE_MAX bytes: `what`, a
// program's name that may be as long as an argument, is cut, the system's reason kept whole.
void write_start_failure(const char *message, const char *what, const char *reason);
