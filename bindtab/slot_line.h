// The initializer line written for one entry line: one slot of a binding table.
#pragma once

#include <cstddef>
#include <cstdint>

// Room format_slot_line needs; it may write scratch bytes past the line's end, up to this.
constexpr std::size_t SLOT_LINE_ROOM = 80;

// Writes the slot line for command row `row`, or the empty slot when `row` is -1, commented
// with the name of key `key`; returns its length.
std::size_t format_slot_line(char *line, int row, std::uint64_t key);
