// Byte sources and sinks: a descriptor in the programs, memory where a test or a fuzz target
// drives a unit without descriptors.
#pragma once

#include <cstddef>

struct byte_source {
    // Reads up to `capacity` bytes into `buffer`: the count, 0 at end of input, or -1 with
    // errno set.
    long (*read)(void *context, char *buffer, std::size_t capacity);
    void *context;
};

struct byte_sink {
    // Writes all `size` bytes: 0, or -1 with errno set (some bytes may have gone out).
    int (*write)(void *context, const char *data, std::size_t size);
    void *context;
};

// Over a descriptor, with read_some and write_all; `fd` must outlive the stream.
byte_source fd_source(int *fd);
byte_sink fd_sink(int *fd);
