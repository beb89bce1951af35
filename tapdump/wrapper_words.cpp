#include "tapdump/wrapper_words.h"

namespace {

constexpr char SEPARATOR = ' ';

} // namespace

int split_wrapper_words(char *text, char *words[])
{
    int count = 0;
    for (char *at = text; *at != '\0';) {
        if (*at == SEPARATOR) {
            *at++ = '\0';
            continue;
        }
        if (count == WRAPPER_WORDS_MAX)
            return -1;
        words[count++] = at;
        while (*at != '\0' && *at != SEPARATOR)
            ++at;
    }
    words[count] = nullptr;
    return count == 0 ? -1 : count;
}
