// Lines of output: `line "TEXT"` for a line, `part "TEXT"` for each piece of one longer than a
// record, quoted as record lines are.
#include "tapdump/line_display.h"

#include <cstring>

#include "common/best_effort.h"
#include "protocol/record_wire.h"
#include "tapdump/record_line.h"

namespace {

// Pieces of a record's size, so that a line's quoted text fits where a record's does.
constexpr std::size_t LINE_PART_MAX = PORT_BLOCK_SIZE;
constexpr char LINE_WORD[] = "line ";
constexpr char PART_WORD[] = "part ";

void show_line(const char *text, std::size_t size, int complete, void *context)
{
    auto *display = static_cast<record_display *>(context);
    char *out = output_room(&display->out, RECORD_LINE_MAX);
    const char *word = complete == 1 ? LINE_WORD : PART_WORD;
    std::size_t n = sizeof LINE_WORD - 1;
    std::memcpy(out, word, n);
    n += quote_text(reinterpret_cast<const unsigned char *>(text), size, out + n);
    out[n++] = '\n';
    output_commit(&display->out, n);
}

} // namespace

int lines_start(record_display *display)
{
    display->lines = tap_lines_new(LINE_PART_MAX);
    return display->lines == nullptr ? -1 : 0;
}

// Neither call can fail: the reader and fn are there, and nothing feeds it from inside fn.
void show_output_lines(record_display *display, const tap_record *record)
{
    best_effort(tap_lines_feed(display->lines, record->data, record->size, show_line, display));
}

void lines_end(record_display *display)
{
    if (display->lines == nullptr)
        return;
    best_effort(tap_lines_end(display->lines, show_line, display));
    tap_lines_free(display->lines);
    display->lines = nullptr;
}
