// Showing records: lines gathered in the output buffer, raw output written as each record
// is whole, since someone is watching it.
#include "tapdump/record_display.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/diag.h"
#include "common/fd_io.h"
#include "tapdump/line_display.h"
#include "tapdump/record_line.h"

namespace {

constexpr int STATUS_MASK = 0xFF;
// Long enough for any offset: 25 characters of text, up to 20 digits for a 64-bit number and the
// null make 46.
constexpr std::size_t OFFSET_TEXT_MAX = 64;

// The sink is given its address, so it has to outlive the display.
int standard_output = STDOUT_FILENO;

void keep_status(record_display *display, const tap_record *record)
{
    // The mask gives the 0 to 255 a process can end with: 256 becomes 0 and -1 becomes 255. Start
    // and output records leave the status alone.
    if (record->kind == TAP_EXIT)
        display->child_status = record->value & STATUS_MASK;
    else if (record->kind == TAP_ERROR)
        display->child_status = STATUS_TAPLINE_FAILED;
}

// The line under the exit line, when the stream carried the program's wait status.
void show_wait_status(record_display *display, const tap_record *record)
{
    int status = 0;
    int known = display->session != nullptr  ? tap_session_wait_status(display->session, &status)
                : display->reader != nullptr ? tap_reader_wait_status(display->reader, &status)
                                             : -1;
    if (known == -1)
        return;
    char *line = output_room(&display->out, RECORD_LINE_MAX);
    output_commit(&display->out, wait_line(record->sender, status, line));
}

} // namespace

void display_start(record_display *display, bool raw)
{
    display->raw = raw;
    display->child_status = 0;
    display->lines = nullptr;
    display->reader = nullptr;
    display->session = nullptr;
    output_start(&display->out, fd_sink(&standard_output));
}

void display_wait_status_from(record_display *display, const tap_reader *reader,
                              const tap_session *session)
{
    display->reader = reader;
    display->session = session;
}

void show_record(const tap_record *record, void *context)
{
    auto *display = static_cast<record_display *>(context);
    keep_status(display, record);
    if (!display->raw && display->lines != nullptr && record->kind == TAP_OUTPUT) {
        show_output_lines(display, record);
    } else if (!display->raw) {
        if (record->kind == TAP_EXIT)
            lines_end(display);
        char *line = output_room(&display->out, RECORD_LINE_MAX);
        output_commit(&display->out, record_line(record, line));
        if (record->kind == TAP_EXIT)
            show_wait_status(display, record);
    } else if (record->kind == TAP_OUTPUT) {
        output_put(&display->out, reinterpret_cast<const char *>(record->data), record->size);
        output_flush(&display->out);
    } else if (record->kind == TAP_ERROR || record->kind == TAP_STDERR) {
        best_effort(write_all(STDERR_FILENO, record->data, record->size));
    }
}

int display_flush(record_display *display)
{
    return output_flush(&display->out);
}

int report_write_error(const record_display *display)
{
    // The error comes from the buffer, since errno may have changed after the write that failed.
    return report_error(WRITE_ERROR, display->out.error, STATUS_IO_ERROR);
}

int report_broken(const char *problem, unsigned long long offset)
{
    char where[OFFSET_TEXT_MAX];
    std::snprintf(where, sizeof where, MALFORMED_AT, offset);
    best_effort(write_diag(STDERR_FILENO, PROGRAM_NAME, where, problem));
    return STATUS_BROKEN;
}

int report_error(const char *what, int error, int status)
{
    best_effort(write_diag(STDERR_FILENO, PROGRAM_NAME, what, std::strerror(error)));
    return status;
}
