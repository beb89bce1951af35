// The launcher: what an editor sets once for the sessions it starts. Every setting is a copy,
// so the launcher owes nothing to its caller and may go while its sessions run.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/poll_interval.h"
#include "tapclient/misuse.h"
#include "tapclient/session_start.h"
#include "tapclient/tapclient.h"

extern char **environ;

namespace {

constexpr std::size_t POLL_ENTRY_MAX = 32; // "TAPLINE_POLL_MS=75" and its NUL, with room

// A copy of `text`, or nullptr for none; *failed set when there was no memory.
char *copy_text(const char *text, bool *failed)
{
    *failed = false;
    if (text == nullptr)
        return nullptr;
    std::size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(std::malloc(size));
    if (copy == nullptr) {
        *failed = true;
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(copy, text, size);
    return copy;
}

bool sets_the_pace(const char *entry)
{
    std::size_t name_size = std::strlen(POLL_VARIABLE);
    return std::strncmp(entry, POLL_VARIABLE, name_size) == 0 && entry[name_size] == '=';
}

// An environment in one block: the pointers, then the texts. Entries of the pace are left out
// when `pace` is given, and `pace` ends the list instead, so that the pace asked for is the
// one tapline gets. nullptr and ENOMEM without memory.
char **copy_environment(char *const environment[], const char *pace)
{
    std::size_t count = 0;
    std::size_t text_bytes = 0;
    for (std::size_t i = 0; environment[i] != nullptr; ++i) {
        if (pace != nullptr && sets_the_pace(environment[i]))
            continue;
        ++count;
        text_bytes += std::strlen(environment[i]) + 1;
    }
    if (pace != nullptr) {
        ++count;
        text_bytes += std::strlen(pace) + 1;
    }
    std::size_t vector_bytes = (count + 1) * sizeof(char *);
    auto *copy = static_cast<char **>(std::malloc(vector_bytes + text_bytes));
    if (copy == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    char *text = reinterpret_cast<char *>(copy) + vector_bytes;
    std::size_t at = 0;
    for (std::size_t i = 0; environment[i] != nullptr; ++i) {
        if (pace != nullptr && sets_the_pace(environment[i]))
            continue;
        std::size_t size = std::strlen(environment[i]) + 1;
        std::memcpy(text, environment[i], size);
        copy[at++] = text;
        text += size;
    }
    if (pace != nullptr) {
        std::memcpy(text, pace, std::strlen(pace) + 1);
        copy[at++] = text;
    }
    copy[at] = nullptr;
    return copy;
}

} // namespace

struct tap_launcher {
    char *tapline;      // nullptr: the installed one
    char *directory;    // nullptr: the editor's own
    char **environment; // nullptr: the editor's own
    int poll_ms;        // the pace asked of tapline, POLL_ON_WAKE unless set
};

tap_launcher *tap_launcher_new(void)
{
    auto *launcher = static_cast<tap_launcher *>(std::malloc(sizeof(tap_launcher)));
    if (launcher == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    launcher->tapline = nullptr;
    launcher->directory = nullptr;
    launcher->environment = nullptr;
    launcher->poll_ms = POLL_ON_WAKE;
    return launcher;
}

namespace {

// Replaces what `field` holds with a copy of `text`; on failure it keeps what it had.
int set_text(char **field, const char *text)
{
    bool failed = false;
    char *copy = copy_text(text, &failed);
    if (failed)
        return -1;
    std::free(*field);
    *field = copy;
    return 0;
}

} // namespace

int tap_launcher_set_server(tap_launcher *launcher, const char *path)
{
    return launcher == nullptr ? misuse(EINVAL) : set_text(&launcher->tapline, path);
}

int tap_launcher_set_directory(tap_launcher *launcher, const char *directory)
{
    return launcher == nullptr ? misuse(EINVAL) : set_text(&launcher->directory, directory);
}

int tap_launcher_set_environment(tap_launcher *launcher, char *const environment[])
{
    if (launcher == nullptr)
        return misuse(EINVAL);
    char **copy = nullptr;
    if (environment != nullptr && (copy = copy_environment(environment, nullptr)) == nullptr)
        return -1;
    std::free(launcher->environment);
    launcher->environment = copy;
    return 0;
}

int tap_launcher_set_poll_interval(tap_launcher *launcher, int milliseconds)
{
    if (launcher == nullptr || milliseconds < 0 || milliseconds > POLL_INTERVAL_MS)
        return misuse(EINVAL);
    launcher->poll_ms = milliseconds;
    return 0;
}

// The pace reaches this session's tapline alone, through the environment it is started with;
// tapline takes it out again before the program starts. A tapline run by hand keeps its
// designed pace; one started here has no fixed pace unless the editor asks for one.
tap_session *tap_launcher_start(const tap_launcher *launcher, char *const argv[])
{
    if (launcher == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    char pace[POLL_ENTRY_MAX];
    std::snprintf(pace, sizeof pace, "%s=%d", POLL_VARIABLE, launcher->poll_ms);
    char **paced =
        copy_environment(launcher->environment != nullptr ? launcher->environment : environ, pace);
    if (paced == nullptr)
        return nullptr;
    tapline_request request{launcher->tapline, launcher->directory, paced};
    tap_session *session = start_session_on(&request, argv);
    int error = errno;
    std::free(paced);
    errno = error;
    return session;
}

// A launcher with only the tapline set, so that the session gets the same default pace.
tap_session *tap_session_start(const char *path, char *const argv[])
{
    tap_launcher launcher{const_cast<char *>(path), nullptr, nullptr, POLL_ON_WAKE};
    return tap_launcher_start(&launcher, argv);
}

void tap_launcher_free(tap_launcher *launcher)
{
    if (launcher == nullptr)
        return;
    std::free(launcher->tapline);
    std::free(launcher->directory);
    std::free(launcher->environment);
    std::free(launcher);
}
