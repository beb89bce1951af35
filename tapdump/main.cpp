// tapdump: reads a tapline record stream on standard input and shows it, one line per
// record, or with --raw as the child's own output and exit status.
#include "fd_write.h"
#include "record_line.h"
#include "record_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t INPUT_BLOCK_SIZE = 65536;
constexpr size_t LINE_BUFFER_SIZE = 65536;
constexpr size_t MESSAGE_MAX = 256;
constexpr int STATUS_BROKEN = 2;
constexpr int STATUS_USAGE = 64;
constexpr int STATUS_IO_ERROR = 74;
constexpr int STATUS_SERVER_FAILED = 254;
constexpr int STATUS_MASK = 0xFF;

constexpr const char *USAGE = "usage: tapdump [--raw]\n";
constexpr const char *HELP =
    "Shows the record stream of tapline read on standard input.\n"
    "  (no option)  one line per record; status 0 for a sound stream\n"
    "  --raw        the child's output as it arrives; then the child's status,\n"
    "               or 254 after an error record\n"
    "  --help       this text\n"
    "A broken stream is reported on standard error with status 2.\n";

struct dump {
    int status;                    // what the stream's records say tapdump ends with
    int write_error;               // errno of the first failed write of standard output, or 0
    size_t used;
    char lines[LINE_BUFFER_SIZE];
};

dump state;
record_reader reader;
unsigned char input[INPUT_BLOCK_SIZE];

// A message on standard error: `lead`, then `text` whole (an argument can be any length).
void say(const char *lead, const char *text)
{
    write_all(STDERR_FILENO, lead, strlen(lead));
    write_all(STDERR_FILENO, text, strlen(text));
    write_all(STDERR_FILENO, "\n", 1);
}

void put_out(const void *bytes, size_t size)
{
    if (state.write_error == 0 && write_all(STDOUT_FILENO, bytes, size) == -1)
        state.write_error = errno;
}

void flush_lines()
{
    put_out(state.lines, state.used);
    state.used = 0;
}

// Line mode keeps lines until the block read ends, so each read costs one write.
void show_line(const port_event &event, void *)
{
    if (LINE_BUFFER_SIZE - state.used < RECORD_LINE_MAX)
        flush_lines();
    state.used += record_line(event, state.lines + state.used);
}

// Raw mode writes each block the moment its record is whole: someone is watching it.
void show_raw(const port_event &event, void *)
{
    switch (event.kind) {
    case RECORD_OUTPUT:
        put_out(event.data, event.size);
        break;
    case RECORD_EXIT:
        state.status = event.value & STATUS_MASK;
        break;
    case RECORD_ERROR:
        write_all(STDERR_FILENO, event.data, event.size);
        state.status = STATUS_SERVER_FAILED;
        break;
    case RECORD_START:
        break;
    }
}

int malformed()
{
    char offset[32];
    snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(reader.error_offset));
    char message[MESSAGE_MAX];
    int length = snprintf(message, sizeof message, "tapdump: malformed stream at byte %s: %s\n",
                          offset, reader.error_reason);
    write_all(STDERR_FILENO, message, static_cast<size_t>(length));
    return STATUS_BROKEN;
}

int write_failed()
{
    say("tapdump: write error: ", strerror(state.write_error));
    return STATUS_IO_ERROR;
}

int run(bool raw)
{
    state.status = 0;
    reader_init(reader);
    record_sink sink = raw ? show_raw : show_line;
    for (;;) {
        ssize_t got = read(STDIN_FILENO, input, sizeof input);
        if (got == -1 && errno == EINTR)
            continue;
        if (got == -1) {
            int error = errno;
            flush_lines();
            if (state.write_error != 0)
                return write_failed();
            say("tapdump: read error: ", strerror(error));
            return STATUS_IO_ERROR;
        }
        int fed = got == 0 ? reader_finish(reader)
                           : reader_feed(reader, input, static_cast<size_t>(got), sink, nullptr);
        flush_lines();
        if (state.write_error != 0)
            return write_failed();
        if (fed == -1)
            return malformed();
        if (got == 0)
            return state.status;
    }
}

int usage_error(const char *lead, const char *argument)
{
    say(lead, argument);
    write_all(STDERR_FILENO, USAGE, strlen(USAGE));
    return STATUS_USAGE;
}

} // namespace

int main(int argc, char *argv[])
{
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--raw") == 0) {
            raw = true;
        } else if (strcmp(argv[i], "--help") == 0) {
            put_out(USAGE, strlen(USAGE));
            put_out(HELP, strlen(HELP));
            return state.write_error != 0 ? write_failed() : 0;
        } else if (argv[i][0] == '-') {
            return usage_error("tapdump: unknown option: ", argv[i]);
        } else {
            return usage_error("tapdump: unexpected argument: ", argv[i]);
        }
    }
    return run(raw);
}
