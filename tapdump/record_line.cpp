// Record lines: numbers as the stream's signed 16-bit fields, payloads quoted so that any
// byte shows and the line stays one line.
#include "record_line.h"

#include <cstdio>

size_t quote_text(const unsigned char *data, size_t size, char *out)
{
    static const char HEX[] = "0123456789abcdef";
    size_t n = 0;
    out[n++] = '"';
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = data[i];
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
            out[n++] = HEX[c >> 4];
            out[n++] = HEX[c & 0x0F];
        } else {
            out[n++] = static_cast<char>(c);
        }
    }
    out[n++] = '"';
    return n;
}

size_t record_line(const port_event &event, char out[RECORD_LINE_MAX])
{
    int n = 0;
    switch (event.kind) {
    case RECORD_START:
        n = snprintf(out, RECORD_LINE_MAX, "start sender=%d pid=%d\n", event.sender, event.value);
        return static_cast<size_t>(n);
    case RECORD_EXIT:
        n = snprintf(out, RECORD_LINE_MAX, "exit sender=%d status=%d\n", event.sender, event.value);
        return static_cast<size_t>(n);
    case RECORD_OUTPUT:
        n = snprintf(out, RECORD_LINE_MAX, "output sender=%d count=%d ", event.sender, event.count);
        break;
    case RECORD_ERROR:
        n = snprintf(out, RECORD_LINE_MAX, "error sender=%d ", event.sender);
        break;
    }
    size_t length = static_cast<size_t>(n);
    length += quote_text(event.data, event.size, out + length);
    out[length++] = '\n';
    return length;
}
