// Slot lines are assembled from two texts made once: the part up to the comment for each row
// (and for the empty slot), and the key name with the comment's end for each key code. A line
// is then two fixed-size copies, which the compiler turns into a few moves.
#include "bindtab/slot_line.h"

#include <cstring>

#include "bindtab/command_table.h"
#include "bindtab/key_name.h"
#include "common/decimal.h"

namespace {

constexpr char FOUND_BEFORE_INDEX[] = "\t(data_obj *) &commands[";
constexpr char FOUND_AFTER_INDEX[] = "],\t/* ";
constexpr char EMPTY_HEAD[] = "\t(data_obj *) 0,                 /* ";
constexpr char COMMENT_END[] = " */\n";

constexpr std::size_t HEAD_ROOM = 40;
constexpr std::size_t TAIL_ROOM = 16;
static_assert(sizeof EMPTY_HEAD - 1 <= HEAD_ROOM);
static_assert(sizeof FOUND_BEFORE_INDEX - 1 + 3 + sizeof FOUND_AFTER_INDEX - 1 <= HEAD_ROOM);
static_assert(HEAD_ROOM + KEY_NAME_SIZE + sizeof COMMENT_END <= SLOT_LINE_ROOM);

template <std::size_t ROOM>
struct fixed_text {
    char text[ROOM];
    std::size_t size;
};

template <std::size_t ROOM>
void add_text(fixed_text<ROOM> *to, const char *data, std::size_t count)
{
    std::memcpy(to->text + to->size, data, count);
    to->size += count;
}

struct slot_texts {
    fixed_text<HEAD_ROOM> heads[COMMAND_COUNT + 1]; // heads[0] is the empty slot's
    fixed_text<TAIL_ROOM> tails[KEY_CODES];
};

// Built on the first slot line; the program runs on one thread.
slot_texts texts;
bool texts_built;

void build_texts(slot_texts *built)
{
    add_text(&built->heads[0], EMPTY_HEAD, sizeof EMPTY_HEAD - 1);
    for (std::size_t row = 0; row < COMMAND_COUNT; row++) {
        fixed_text<HEAD_ROOM> *head = &built->heads[row + 1];
        char digits[DECIMAL_DIGITS_MAX];
        add_text(head, FOUND_BEFORE_INDEX, sizeof FOUND_BEFORE_INDEX - 1);
        add_text(head, digits, write_decimal(row, digits));
        add_text(head, FOUND_AFTER_INDEX, sizeof FOUND_AFTER_INDEX - 1);
    }
    for (std::uint64_t code = 0; code < KEY_CODES; code++) {
        char name[KEY_NAME_SIZE];
        add_text(&built->tails[code], name, key_name(code, name));
        add_text(&built->tails[code], COMMENT_END, sizeof COMMENT_END - 1);
    }
}

} // namespace

std::size_t format_slot_line(char *line, int row, std::uint64_t key)
{
    if (!texts_built) {
        build_texts(&texts);
        texts_built = true;
    }
    const fixed_text<HEAD_ROOM> &head = texts.heads[row + 1];
    std::memcpy(line, head.text, HEAD_ROOM);
    std::size_t size = head.size;
    if (key < KEY_CODES) {
        std::memcpy(line + size, texts.tails[key].text, TAIL_ROOM);
        return size + texts.tails[key].size;
    }
    size += key_name(key, line + size);
    std::memcpy(line + size, COMMENT_END, sizeof COMMENT_END - 1);
    return size + sizeof COMMENT_END - 1;
}
