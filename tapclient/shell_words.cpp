#include "tapclient/shell_words.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr char QUOTE = '\'';
// A quote inside a quoted word: end the quoting, a quote of its own, quote again.
constexpr char QUOTED_QUOTE[] = "'\\''";
constexpr std::size_t QUOTED_QUOTE_BYTES = sizeof QUOTED_QUOTE - 1;

// Bytes that mean nothing to a shell anywhere in a word. `=` is not one: a first word holding
// it would be taken for an assignment. `~`, globs, braces and `!` are not either.
bool plain(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || std::strchr("_-./,:+@%", byte) != nullptr;
}

bool needs_quotes(const char *word)
{
    if (*word == '\0')
        return true;
    for (; *word != '\0'; ++word)
        if (!plain(static_cast<unsigned char>(*word)))
            return true;
    return false;
}

// The bytes `word` takes on the line; false when that overflows.
bool word_size(const char *word, std::size_t *size)
{
    std::size_t length = std::strlen(word);
    if (!needs_quotes(word)) {
        *size = length;
        return true;
    }
    std::size_t quotes = 0;
    for (const char *at = word; *at != '\0'; ++at)
        quotes += *at == QUOTE;
    // Each quote grows by the bytes of its replacement less its own one.
    if (quotes > (SIZE_MAX - length - 2) / (QUOTED_QUOTE_BYTES - 1))
        return false;
    *size = length + 2 + quotes * (QUOTED_QUOTE_BYTES - 1);
    return true;
}

} // namespace

int shell_line_size(char *const words[], std::size_t *size)
{
    std::size_t total = 1; // the NUL
    for (char *const *word = words; *word != nullptr; ++word) {
        std::size_t bytes = 0;
        std::size_t separator = word == words ? 0 : 1;
        if (!word_size(*word, &bytes) || bytes > SIZE_MAX - total - separator) {
            errno = EOVERFLOW;
            return -1;
        }
        total += bytes + separator;
    }
    *size = total;
    return 0;
}

void join_shell_words(char *const words[], char *line)
{
    for (char *const *word = words; *word != nullptr; ++word) {
        if (word != words)
            *line++ = ' ';
        if (!needs_quotes(*word)) {
            std::size_t length = std::strlen(*word);
            std::memcpy(line, *word, length);
            line += length;
            continue;
        }
        *line++ = QUOTE;
        for (const char *at = *word; *at != '\0'; ++at) {
            if (*at == QUOTE) {
                std::memcpy(line, QUOTED_QUOTE, QUOTED_QUOTE_BYTES);
                line += QUOTED_QUOTE_BYTES;
            } else {
                *line++ = *at;
            }
        }
        *line++ = QUOTE;
    }
    *line = '\0';
}
