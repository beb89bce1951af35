// Memory as a byte source and sink, so the translator's whole run can be driven without
// descriptors: by its unit suite, and by the fuzz target (fuzz/bindtab_fuzz.cpp), which
// compiles tests/memory_streams.cpp as fuzz/targets.txt lists it.
#pragma once

#include <cstddef>

#include "common/streams.h"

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
