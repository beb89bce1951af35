// Where a pump reads the record channel: each thread's one large buffer, lent to one pump at a
// time, so that a session holds no buffer of its own while it waits.
#pragma once

#include <cstddef>

#include "protocol/record_wire.h"

// A pump reads at most this much before it returns, so that the editor's other sessions and
// keys come round however fast tapline refills the channel: about what the channel holds.
constexpr std::size_t PUMP_BUDGET_BYTES = 64 * 1024;
// The buffer of a pump that finds its thread's buffer lent, to an outer pump whose callback
// pumps another session, or that could not have one: on that pump's own stack.
constexpr std::size_t PUMP_NESTED_BYTES = 8 * RECORD_MAX_BYTES;

struct thread_buffer;

struct pump_buffer {
    unsigned char *bytes;
    std::size_t size;
    thread_buffer *lent; // the thread's buffer, to be given back; nullptr when `bytes` is not it
};

// The thread's large buffer when no pump of this thread holds it (made at its first use, freed
// when the thread ends); else `nested`, of PUMP_NESTED_BYTES.
pump_buffer borrow_pump_buffer(unsigned char *nested);

// Gives the thread's buffer back for the next pump of this thread.
void give_back_pump_buffer(const pump_buffer *buffer);
