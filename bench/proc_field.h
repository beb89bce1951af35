/* One field of a file under /proc, as the bench's memory figures read them. */
#ifndef BENCH_PROC_FIELD_H
#define BENCH_PROC_FIELD_H

/* The number after FIELD (with its leading newline, "\nPss:") in PATH, in kB, read without
 * stdio so that the reading allocates nothing: 0, or -1. */
int proc_kb(const char *path, const char *field, long *kb);

#endif
