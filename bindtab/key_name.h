// Printable names of key codes, as the slot comments show them.
#pragma once

#include <cstddef>
#include <cstdint>

// Codes that name a key; a table of more than this many entries reaches codes beyond them.
constexpr std::uint64_t KEY_CODES = 256;

// Room for the longest name key_name writes, "#" and 20 digits, with its NUL.
constexpr std::size_t KEY_NAME_SIZE = 24;

// Writes the name of `code` into `name` (KEY_NAME_SIZE bytes), NUL-terminated, and returns its
// length. Codes 0 to 255: C-A, ESC, a, ^?, M-x and so on. Codes from 256 up, which only a
// table of more than 256 entries reaches, are written as "#" and the number: "#256".
std::size_t key_name(std::uint64_t code, char *name);
