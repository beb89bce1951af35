// Where the translator reads its input and writes its output and warnings: the standard
// descriptors in the program, memory in the tests and the fuzz target.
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

// Over a descriptor; `fd` must outlive the stream. Interrupted calls are retried and short
// writes continued.
byte_source fd_source(int *fd);
byte_sink fd_sink(int *fd);

// Input from memory, handed out at most `chunk` bytes a read; once the bytes are used up, the
// next read fails with `fail_errno`, or ends the input when that is 0.
struct memory_input {
    const char *data;
    std::size_t size;
    std::size_t chunk;
    int fail_errno;
    std::size_t taken;
};

// Output into a fixed buffer; a write that does not fit stores what fits and fails with ENOSPC,
// as a full disk does.
struct memory_output {
    char *data;
    std::size_t capacity;
    std::size_t used;
};

byte_source memory_source(memory_input *input);
byte_sink memory_sink(memory_output *output);
