// Every prefix of every command name, hashed to the first row that begins with it. Walking
// the rows costs hundreds of comparisons a name; this costs one hash and, mostly, one probe.
#include "bindtab/command_lookup.h"

#include <cstdint>
#include <cstring>

#include "bindtab/command_table.h"

namespace {

// A power of two some four times the number of distinct prefixes (about 2000), so that most
// lookups probe a single slot.
constexpr std::size_t PREFIX_SLOTS = 8192;
constexpr std::int16_t NO_ROW = -1;

struct prefix_slot {
    std::uint32_t hash;
    std::int16_t row;  // NO_ROW in an empty slot
    std::uint8_t size; // the prefix is the first `size` bytes of the row's name
};

struct prefix_index {
    prefix_slot slots[PREFIX_SLOTS];
    std::size_t longest; // no longer text can begin a name
};

std::uint32_t name_hash(const char *name, std::size_t size)
{
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (std::size_t i = 0; i < size; i++) {
        hash ^= static_cast<unsigned char>(name[i]);
        hash *= 16777619u;
    }
    return hash;
}

// The slot that holds this prefix, or the empty slot where it belongs.
std::size_t find_slot(const prefix_index *index, const char *name, std::size_t size,
                      std::uint32_t hash)
{
    std::size_t at = hash & (PREFIX_SLOTS - 1);
    for (;;) {
        const prefix_slot &slot = index->slots[at];
        if (slot.row == NO_ROW)
            return at;
        if (slot.hash == hash && slot.size == size &&
            std::memcmp(command_table[slot.row].name, name, size) == 0)
            return at;
        at = (at + 1) & (PREFIX_SLOTS - 1);
    }
}

// Built on the first lookup; the program runs on one thread.
prefix_index prefixes;
bool prefixes_built;

// Rows go in in table order, so a prefix already present belongs to an earlier row and stays.
void build_index(prefix_index *index)
{
    for (prefix_slot &slot : index->slots)
        slot.row = NO_ROW;
    index->longest = 0;
    for (std::size_t row = 0; command_table[row].name != nullptr; row++) {
        const char *name = command_table[row].name;
        std::size_t length = std::strlen(name);
        if (length > index->longest)
            index->longest = length;
        for (std::size_t size = 1; size <= length; size++) {
            std::uint32_t hash = name_hash(name, size);
            prefix_slot &slot = index->slots[find_slot(index, name, size, hash)];
            if (slot.row == NO_ROW)
                slot = {hash, static_cast<std::int16_t>(row), static_cast<std::uint8_t>(size)};
        }
    }
}

} // namespace

int lookup_command(const char *name, std::size_t size)
{
    if (!prefixes_built) {
        build_index(&prefixes);
        prefixes_built = true;
    }
    if (size == 0 || size > prefixes.longest)
        return -1;
    return prefixes.slots[find_slot(&prefixes, name, size, name_hash(name, size))].row;
}
