// Key names: the meta bit as "M-", control characters as "C-" and their letter.
#include "bindtab/key_name.h"

#include "common/decimal.h"

namespace {

constexpr std::uint64_t META_BIT = 128;
constexpr std::uint64_t ESCAPE = 27;
constexpr std::uint64_t DELETE = 127;
constexpr std::uint64_t FIRST_PRINTABLE = 32;
constexpr int CONTROL_TO_LETTER = 64;

} // namespace

std::size_t key_name(std::uint64_t code, char *name)
{
    std::size_t length = 0;
    // Returns before the meta test, which takes off 128 only once and so needs codes below 256;
    // write_decimal adds no NUL.
    if (code >= KEY_CODES) {
        name[length++] = '#';
        length += write_decimal(code, name + length);
        name[length] = '\0';
        return length;
    }
    // What remains is 0 to 127, named like a plain key: 129 leaves 1 and gives "M-C-A", 255 gives
    // "M-^?".
    if (code >= META_BIT) {
        name[length++] = 'M';
        name[length++] = '-';
        code -= META_BIT;
    }
    // Tested ahead of the control range, which also holds 27 and would name it "C-[".
    if (code == ESCAPE) {
        name[length++] = 'E';
        name[length++] = 'S';
        name[length++] = 'C';
    } else if (code < FIRST_PRINTABLE) {
        name[length++] = 'C';
        name[length++] = '-';
        // Codes 0 to 31 land on 64 to 95, so 0 reads "C-@".
        name[length++] = static_cast<char>(code + CONTROL_TO_LETTER);
    } else if (code == DELETE) {
        name[length++] = '^';
        name[length++] = '?';
    } else {
        name[length++] = static_cast<char>(code);
    }
    name[length] = '\0';
    return length;
}
