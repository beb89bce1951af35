// The message reader: the header lines of each message, one at a time in a bounded line, then
// a body of the size its Content-Length gave. A body that arrives whole within one feed is
// handed on where it lies; one cut by the feeds is gathered in an area that grows to the
// largest body seen, never past the bound.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/decimal.h"
#include "tapclient/fail_with.h"
#include "tapclient/tapclient.h"

namespace {

// A header line's bytes before its CR LF: far more than "Content-Type: ..." needs, and bounded
// so that a stream of no line ends cannot grow the reader.
constexpr std::size_t HEADER_LINE_MAX = 1024;
constexpr char LENGTH_NAME[] = "Content-Length";

constexpr char PROBLEM_LINE_END[] = "header line not ended by CR LF";
constexpr char PROBLEM_LINE_LONG[] = "header line longer than 1024 bytes";
constexpr char PROBLEM_NO_COLON[] = "header line without a colon";
constexpr char PROBLEM_NAME[] = "header name not a token";
constexpr char PROBLEM_NOT_NUMBER[] = "Content-Length not a number";
constexpr char PROBLEM_TWICE[] = "Content-Length given twice";
constexpr char PROBLEM_NO_LENGTH[] = "header without Content-Length";
constexpr char PROBLEM_TOO_LARGE[] = "body larger than the limit";
constexpr char PROBLEM_NO_MEMORY[] = "no memory for the body";

enum message_phase { IN_HEADER, IN_BODY, BROKEN };

} // namespace

struct tap_messages {
    std::size_t largest;
    message_phase phase;
    int error;           // the errno every feed gives once broken
    const char *problem; // why it broke, or nullptr
    bool in_call;        // fn is running: the reader may not be fed from inside it
    bool has_length;     // this message's header gave a Content-Length
    std::size_t length;  // the body's size, from it
    std::size_t line;    // bytes in line[], a CR at the end included
    char header_line[HEADER_LINE_MAX + 1];
    char *body;           // the body gathered so far, when the feeds cut it
    std::size_t gathered; // bytes of it
    std::size_t room;     // the area's size
};

namespace {

int break_with(tap_messages *messages, int error, const char *problem)
{
    messages->phase = BROKEN;
    messages->error = error;
    messages->problem = problem;
    return fail_with(error);
}

// The characters of an HTTP token, of which a header name is made.
bool is_token_char(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool same_name(const char *name, std::size_t size, const char *wanted)
{
    if (size != std::strlen(wanted))
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        char a =
            name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        char b = wanted[i] >= 'A' && wanted[i] <= 'Z' ? static_cast<char>(wanted[i] - 'A' + 'a')
                                                      : wanted[i];
        if (a != b)
            return false;
    }
    return true;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The Content-Length value, spaces and tabs around it allowed: 0 with the size, or -1 with the
// problem. A number past the bound is too large however many digits it has.
int parse_length(tap_messages *messages, const char *value, std::size_t size)
{
    std::size_t at = 0;
    while (at < size && is_blank(value[at]))
        ++at;
    while (size > at && is_blank(value[size - 1]))
        --size;
    if (at == size)
        return break_with(messages, EPROTO, PROBLEM_NOT_NUMBER);
    const char *digits = value + at;
    unsigned long long length = 0;
    bool taken = take_decimal(&digits, value + size, messages->largest, &length) == 0;
    if (digits != value + size)
        return break_with(messages, EPROTO, PROBLEM_NOT_NUMBER);
    if (!taken)
        return break_with(messages, E2BIG, PROBLEM_TOO_LARGE);
    messages->length = static_cast<std::size_t>(length);
    messages->has_length = true;
    return 0;
}

// One header line, its CR LF taken off; an empty one ends the header.
int take_header_line(tap_messages *messages, const char *text, std::size_t size)
{
    if (size == 0) {
        if (!messages->has_length)
            return break_with(messages, EPROTO, PROBLEM_NO_LENGTH);
        messages->phase = IN_BODY;
        messages->gathered = 0;
        return 0;
    }
    const void *colon = std::memchr(text, ':', size);
    if (colon == nullptr)
        return break_with(messages, EPROTO, PROBLEM_NO_COLON);
    std::size_t name = static_cast<std::size_t>(static_cast<const char *>(colon) - text);
    if (name == 0)
        return break_with(messages, EPROTO, PROBLEM_NAME);
    for (std::size_t i = 0; i < name; ++i)
        if (!is_token_char(text[i]))
            return break_with(messages, EPROTO, PROBLEM_NAME);
    if (!same_name(text, name, LENGTH_NAME))
        return 0;
    // Two lengths, even equal ones, leave the body's end in doubt: the stream is not trusted.
    if (messages->has_length)
        return break_with(messages, EPROTO, PROBLEM_TWICE);
    return parse_length(messages, text + name + 1, size - name - 1);
}

// Takes header bytes up to the end of the line they complete; the bytes used, or -1.
long take_header(tap_messages *messages, const char *in, std::size_t size)
{
    std::size_t used = 0;
    while (used < size) {
        char c = in[used++];
        bool after_cr = messages->line > 0 && messages->header_line[messages->line - 1] == '\r';
        if (c == '\n') {
            if (!after_cr)
                return break_with(messages, EPROTO, PROBLEM_LINE_END);
            std::size_t line = messages->line - 1;
            messages->line = 0;
            if (take_header_line(messages, messages->header_line, line) == -1)
                return -1;
            return static_cast<long>(used);
        }
        if (after_cr)
            return break_with(messages, EPROTO, PROBLEM_LINE_END);
        if (messages->line == HEADER_LINE_MAX && c != '\r')
            return break_with(messages, EPROTO, PROBLEM_LINE_LONG);
        messages->header_line[messages->line++] = c;
    }
    return static_cast<long>(used);
}

void deliver(tap_messages *messages, const char *body, tap_message_fn fn, void *context)
{
    std::size_t size = messages->length;
    messages->phase = IN_HEADER;
    messages->has_length = false;
    messages->gathered = 0;
    messages->in_call = true;
    fn(body, size, context);
    messages->in_call = false;
}

// Takes body bytes; the bytes used, or -1 when the area cannot grow.
long take_body(tap_messages *messages, const char *in, std::size_t size, tap_message_fn fn,
               void *context)
{
    std::size_t want = messages->length - messages->gathered;
    if (messages->gathered == 0 && size >= want) {
        deliver(messages, in, fn, context);
        return static_cast<long>(want);
    }
    if (messages->room < messages->length) {
        char *grown = static_cast<char *>(std::realloc(messages->body, messages->length));
        if (grown == nullptr)
            return break_with(messages, ENOMEM, PROBLEM_NO_MEMORY);
        messages->body = grown;
        messages->room = messages->length;
    }
    std::size_t take = want < size ? want : size;
    std::memcpy(messages->body + messages->gathered, in, take);
    messages->gathered += take;
    if (messages->gathered == messages->length)
        deliver(messages, messages->body, fn, context);
    return static_cast<long>(take);
}

} // namespace

tap_messages *tap_messages_new(std::size_t largest)
{
    if (largest == 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto *messages = static_cast<tap_messages *>(std::malloc(sizeof(tap_messages)));
    if (messages == nullptr)
        return nullptr;
    messages->largest = largest;
    messages->phase = IN_HEADER;
    messages->error = 0;
    messages->problem = nullptr;
    messages->in_call = false;
    messages->has_length = false;
    messages->length = 0;
    messages->line = 0;
    messages->body = nullptr;
    messages->gathered = 0;
    messages->room = 0;
    return messages;
}

int tap_messages_feed(tap_messages *messages, const void *bytes, std::size_t size,
                      tap_message_fn fn, void *context)
{
    if (messages == nullptr || fn == nullptr || (bytes == nullptr && size > 0))
        return fail_with(EINVAL);
    if (messages->in_call)
        return fail_with(EBUSY);
    const char *in = static_cast<const char *>(bytes);
    std::size_t used = 0;
    while (messages->phase != BROKEN && used < size) {
        long taken = messages->phase == IN_HEADER
                         ? take_header(messages, in + used, size - used)
                         : take_body(messages, in + used, size - used, fn, context);
        if (taken == -1)
            break;
        used += static_cast<std::size_t>(taken);
    }
    if (messages->phase == BROKEN)
        return fail_with(messages->error);
    // An empty body has no bytes to wait for.
    if (messages->phase == IN_BODY && messages->length == 0)
        deliver(messages, "", fn, context);
    return 0;
}

const char *tap_messages_problem(const tap_messages *messages)
{
    if (messages == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return messages->problem;
}

void tap_messages_free(tap_messages *messages)
{
    if (messages != nullptr)
        std::free(messages->body);
    std::free(messages);
}
