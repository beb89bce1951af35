// The editor's commands, each at the index its `commands` array gives it.
#pragma once

#include <cstddef>
#include <cstdint>

// Kind bits, low byte of `kind`; the high byte carries a mode number or a mode flag bit.
constexpr std::uint16_t CMD_IS_COMMAND = 0x0001;
constexpr std::uint16_t CMD_NUMBERED_MODE = 0x0008;
constexpr std::uint16_t CMD_FLAG_MODE = 0x0010;
constexpr std::uint16_t CMD_EDITS_TEXT = 0x0020;

struct command_entry {
    std::uint16_t kind;
    const char *name;      // null in the terminating row
    void (*handler)(void); // null here: only the editor runs commands
};

constexpr std::size_t COMMAND_COUNT = 213;

// COMMAND_COUNT rows, then a terminating row whose name is null.
extern const command_entry command_table[COMMAND_COUNT + 1];

// Index of the first row, in table order, whose name begins with `name`; -1 when none does.
int find_command(const command_entry *table, const char *name);
