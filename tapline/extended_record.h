// Extended records, which tapline writes only when the editor has asked for what they carry,
// or for what no design record can say (why tapline ended the job itself).
#pragma once

#include <cstddef>

#include "common/port_wire.h"

// Fills in an extended record of `kind` from `sender` carrying `size` bytes of `data`, at most
// PORT_BLOCK_SIZE of them (the rest are cut), at `record`, which holds EXTENDED_RECORD_MAX_BYTES.
// Returns its length in bytes.
int extended_record(unsigned char *record, long sender, int kind, const void *data,
                    std::size_t size);
