// The one line tapdump prints for a record.
#pragma once

#include <cstddef>

#include "protocol/record_wire.h"
#include "tapclient/tapclient.h"

// Room for the longest line: the words and numbers, and 512 bytes escaped 4 each.
constexpr std::size_t RECORD_LINE_MAX = 64 + 4 * PORT_BLOCK_SIZE;

// Writes the payload between double quotes, every byte outside printable ASCII, the backslash
// and the double quote escaped: \r \n \t \\ \" or \xHH (two lower-case hex digits). Returns
// the length written; `out` needs room for 2 + 4 * size bytes.
std::size_t quote_text(const unsigned char *data, std::size_t size, char *out);

// Writes the record's line, newline included, and returns its length:
//   start sender=S pid=P / output sender=S count=N "TEXT" / exit sender=S status=N /
//   error sender=S "TEXT" / stderr sender=S count=N "TEXT" / stopped sender=S signal=N /
//   continued sender=S
std::size_t record_line(const tap_record *record, char out[RECORD_LINE_MAX]);

// Writes the line that tells how the program ended, from its wait status, newline included,
// and returns its length: wait sender=S exited=N / wait sender=S signal=N core=yes|no, or
// wait sender=S status=N for a status that is neither.
std::size_t wait_line(int sender, int status, char out[RECORD_LINE_MAX]);
