// Record lines: numbers as the stream's signed 16-bit fields, payloads quoted so that any
// byte shows and the line stays one line.
#include "tapdump/record_line.h"

#include <cstdio>
#include <sys/wait.h>

// Works byte by byte in one pass and adds no terminating NUL, so the caller must go by the
// returned length. No bound is checked here: a byte grows to at most four characters, which is
// where the room of 2 + 4 * size comes from.
std::size_t quote_text(const unsigned char *data, std::size_t size, char *out)
{
    constexpr char HEX[] = "0123456789abcdef";
    std::size_t n = 0;
    out[n++] = '"';
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned, so that bytes from 0x80 up compare above 0x7E and give a HEX index of 0 to 15.
        unsigned char c = data[i];
        // Zero means no short escape was found; a NUL byte in the data also leaves it zero and
        // comes out as \x00.
        char escape = 0;
        switch (c) {
        case '\r': escape = 'r'; break;
        case '\n': escape = 'n'; break;
        case '\t': escape = 't'; break;
        case '\\': escape = '\\'; break;
        case '"': escape = '"'; break;
        default: break;
        }
        if (escape != 0) {
            out[n++] = '\\';
            out[n++] = escape;
        } else if (c < 0x20 || c > 0x7E) {
            out[n++] = '\\';
            out[n++] = 'x';
            // High digit first: 0x1B gives 1 and then b, so \x1b.
            out[n++] = HEX[c >> 4];
            out[n++] = HEX[c & 0x0F];
        } else {
            out[n++] = static_cast<char>(c);
        }
    }
    out[n++] = '"';
    return n;
}

// Kinds without a payload return their finished line from the switch. The others break with a
// prefix ending in a space, and the shared tail adds the quoted payload.
std::size_t record_line(const tap_record *record, char out[RECORD_LINE_MAX])
{
    int length = 0;
    switch (record->kind) {
    case TAP_START:
        length = std::snprintf(out, RECORD_LINE_MAX, "start sender=%d pid=%d\n", record->sender,
                               record->value);
        return static_cast<std::size_t>(length);
    case TAP_EXIT:
        length = std::snprintf(out, RECORD_LINE_MAX, "exit sender=%d status=%d\n", record->sender,
                               record->value);
        return static_cast<std::size_t>(length);
    case TAP_OUTPUT:
        length = std::snprintf(out, RECORD_LINE_MAX, "output sender=%d count=%zu ", record->sender,
                               record->size);
        break;
    case TAP_ERROR:
        length = std::snprintf(out, RECORD_LINE_MAX, "error sender=%d ", record->sender);
        break;
    case TAP_STDERR:
        length = std::snprintf(out, RECORD_LINE_MAX, "stderr sender=%d count=%zu ", record->sender,
                               record->size);
        break;
    case TAP_STOPPED:
        length = std::snprintf(out, RECORD_LINE_MAX, "stopped sender=%d signal=%d\n",
                               record->sender, record->value);
        return static_cast<std::size_t>(length);
    case TAP_CONTINUED:
        length = std::snprintf(out, RECORD_LINE_MAX, "continued sender=%d\n", record->sender);
        return static_cast<std::size_t>(length);
    }
    // snprintf's length leaves out its NUL, so the opening quote overwrites it. The longest
    // prefix, "output sender=-32768 count=512 ", is 31 characters; with 2050 quoted and the
    // newline that makes 2082 of 2112.
    std::size_t size = static_cast<std::size_t>(length);
    size += quote_text(record->data, record->size, out + size);
    out[size++] = '\n';
    return size;
}

// The macros pick the status apart: on Linux 256 prints exited=1, 9 prints signal=9 core=no, and
// 137 prints signal=9 core=yes.
std::size_t wait_line(int sender, int status, char out[RECORD_LINE_MAX])
{
    int length;
    if (WIFEXITED(status))
        length = std::snprintf(out, RECORD_LINE_MAX, "wait sender=%d exited=%d\n", sender,
                               WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        length = std::snprintf(out, RECORD_LINE_MAX, "wait sender=%d signal=%d core=%s\n", sender,
                               WTERMSIG(status), WCOREDUMP(status) ? "yes" : "no");
    else
        length = std::snprintf(out, RECORD_LINE_MAX, "wait sender=%d status=%d\n", sender, status);
    return static_cast<std::size_t>(length);
}
