// Whole writes to a descriptor.
#pragma once

#include <cstddef>

// Writes all `size` bytes, carrying on after short writes and interrupted calls. Returns 0,
// or -1 with errno set by the write that failed.
int write_all(int fd, const void *bytes, size_t size);
