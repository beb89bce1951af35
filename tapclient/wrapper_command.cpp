#include "tapclient/wrapper_command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tapclient/shell_words.h"
#include "tapclient/tapline_spawn.h"

namespace {

constexpr char ENV_PROGRAM[] = "env"; // the far side's env(1), which sets the settings
constexpr char ENV_UNSET[] = "-u";    // env's option that takes a variable out

// A variable the far side is to unset is its bare name.
bool is_unset(const char *variable)
{
    return std::strchr(variable, '=') == nullptr;
}

std::size_t count_words(char *const words[])
{
    std::size_t count = 0;
    while (words[count] != nullptr)
        ++count;
    return count;
}

// `count` words from `parts` laid out as one list in one block, with room for `extra` bytes
// after the texts: nullptr and ENOMEM without memory.
char **lay_out(const char *const parts[], std::size_t count, std::size_t extra, char **room)
{
    std::size_t text_bytes = extra;
    for (std::size_t i = 0; i < count; ++i)
        text_bytes += std::strlen(parts[i]) + 1;
    std::size_t vector_bytes = (count + 2) * sizeof(char *);
    auto *words = static_cast<char **>(std::malloc(vector_bytes + text_bytes));
    if (words == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    char *text = reinterpret_cast<char *>(words) + vector_bytes;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = std::strlen(parts[i]) + 1;
        std::memcpy(text, parts[i], size);
        words[i] = text;
        text += size;
    }
    words[count] = nullptr;
    words[count + 1] = nullptr;
    *room = text;
    return words;
}

} // namespace

char **copy_words(char *const words[])
{
    if (words == nullptr || words[0] == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    char *room = nullptr;
    return lay_out(words, count_words(words), 0, &room);
}

char **wrapper_command(char *const wrapper[], bool through_shell, const char *const settings[],
                       std::size_t count, char *const variables[], const char *tapline,
                       char *const argv[])
{
    char *const none[] = {nullptr};
    if (variables == nullptr)
        variables = none;
    std::size_t wrapper_count = count_words(wrapper);
    std::size_t unsets = 0;
    for (std::size_t i = 0; variables[i] != nullptr; ++i)
        unsets += is_unset(variables[i]) ? 1 : 0;
    // An unset takes two words, an assignment one.
    std::size_t far_count = 1 + count + count_words(variables) + unsets + 2 + count_words(argv);
    std::size_t total = wrapper_count + far_count;
    auto **parts = static_cast<const char **>(std::malloc((total + 1) * sizeof(char *)));
    if (parts == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < wrapper_count; ++i)
        parts[at++] = wrapper[i];
    parts[at++] = ENV_PROGRAM;
    // env takes its options before the first assignment.
    for (std::size_t i = 0; variables[i] != nullptr; ++i) {
        if (is_unset(variables[i])) {
            parts[at++] = ENV_UNSET;
            parts[at++] = variables[i];
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        parts[at++] = settings[i];
    for (std::size_t i = 0; variables[i] != nullptr; ++i) {
        if (!is_unset(variables[i]))
            parts[at++] = variables[i];
    }
    parts[at++] = tapline;
    parts[at++] = TAPLINE_PLACEHOLDER;
    for (std::size_t i = 0; argv[i] != nullptr; ++i)
        parts[at++] = argv[i];
    parts[at] = nullptr;
    char **words = nullptr;
    char *room = nullptr;
    if (!through_shell) {
        words = lay_out(parts, total, 0, &room);
    } else {
        auto *far = const_cast<char *const *>(parts + wrapper_count);
        std::size_t line_size = 0;
        if (shell_line_size(far, &line_size) == 0 &&
            (words = lay_out(parts, wrapper_count, line_size, &room)) != nullptr) {
            join_shell_words(far, room);
            words[wrapper_count] = room;
        }
    }
    int error = errno;
    std::free(parts);
    errno = error;
    return words;
}
