// The launcher: what an editor sets once for the sessions it starts. Every setting is a copy,
// so the launcher owes nothing to its caller and may go while its sessions run.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/best_effort.h"
#include "common/descriptor.h"
#include "protocol/launcher_settings.h"
#include "protocol/pace_setting.h"
#include "protocol/switch_settings.h"
#include "protocol/terminal_size.h"
#include "tapclient/fail_with.h"
#include "tapclient/session.h"
#include "tapclient/session_start.h"
#include "tapclient/tapclient.h"
#include "tapclient/terminal.h"
#include "tapclient/wrapper_command.h"

extern char **environ;

namespace {

constexpr std::size_t PACE_ENTRY_MAX = 32; // "TAPLINE_POLL_MS=75" and its NUL, with room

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

// An entry of that name; a bare name is one that a wrapper's far side is to unset.
bool is_named(const char *entry, const char *name)
{
    std::size_t name_size = std::strlen(name);
    return std::strncmp(entry, name, name_size) == 0 &&
           (entry[name_size] == '=' || entry[name_size] == '\0');
}

bool is_setting(const char *entry)
{
    for (const char *name : LAUNCHER_SETTING_NAMES) {
        if (is_named(entry, name))
            return true;
    }
    return false;
}

// What a copy leaves out: with `settings`, tapline's own entries; with `name`, that variable.
bool left_out(const char *entry, const char *const settings[], const char *name)
{
    return (settings != nullptr && is_setting(entry)) || (name != nullptr && is_named(entry, name));
}

// An environment in one allocation: the pointers, then the texts. With `settings` (`count` of
// them), tapline's own entries are left out and `settings` end the list instead; with
// `name`, entries of that name are left out, and `entry`, when not nullptr, ends the list. A
// null `environment`, as environ is after clearenv(3), is an empty one. nullptr and ENOMEM
// without memory.
[[nodiscard]] char **copy_environment(char *const environment[], const char *const settings[],
                                      std::size_t count, const char *name = nullptr,
                                      const char *entry = nullptr)
{
    char *const none[] = {nullptr};
    if (environment == nullptr)
        environment = none;
    const char *added[1] = {entry};
    if (name != nullptr) {
        settings = nullptr;
        count = entry != nullptr ? 1 : 0;
    }
    const char *const *appended = name != nullptr ? added : settings;
    std::size_t entries = count;
    std::size_t text_bytes = 0;
    for (std::size_t i = 0; environment[i] != nullptr; ++i) {
        if (left_out(environment[i], settings, name))
            continue;
        ++entries;
        text_bytes += std::strlen(environment[i]) + 1;
    }
    for (std::size_t i = 0; i < count; ++i)
        text_bytes += std::strlen(appended[i]) + 1;
    std::size_t vector_bytes = (entries + 1) * sizeof(char *);
    auto *copy = static_cast<char **>(std::malloc(vector_bytes + text_bytes));
    if (copy == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    char *text = reinterpret_cast<char *>(copy) + vector_bytes;
    std::size_t at = 0;
    auto put = [&](const char *entry) {
        std::size_t size = std::strlen(entry) + 1;
        std::memcpy(text, entry, size);
        copy[at++] = text;
        text += size;
    };
    for (std::size_t i = 0; environment[i] != nullptr; ++i) {
        if (!left_out(environment[i], settings, name))
            put(environment[i]);
    }
    for (std::size_t i = 0; i < count; ++i)
        put(appended[i]);
    copy[at] = nullptr;
    return copy;
}

} // namespace

struct tap_launcher {
    char *tapline;      // nullptr: the installed one
    char *directory;    // nullptr: the editor's own
    char **environment; // nullptr: the editor's own
    int pace_ms;        // the pace asked of tapline, PACE_ON_WAKE unless set
    int columns;        // the program's terminal; 0 and 0: none, it runs on pipes
    int rows;
    bool keep_cr;            // output as the program wrote it, carriage returns unblanked
    bool separate_errors;    // the program's standard error apart from its output
    bool null_input;         // the program reads /dev/null; never with a terminal
    bool job_events;         // stopped and continued records
    bool end_leftovers;      // what is left of the program's group is hung up when it ends
    std::size_t input_limit; // the bound of each session's input queue
    char **wrapper;          // the command put in front of tapline, or nullptr: tapline is local
    // What tap_launcher_set_variable set since the environment: NAME=VALUE, or NAME alone
    // for one unset; for the far side of a wrapper, which the environment does not reach.
    char **variables;
    bool through_shell; // the wrapper hands the words after it to the far side's shell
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
    launcher->pace_ms = PACE_ON_WAKE;
    launcher->columns = 0;
    launcher->rows = 0;
    launcher->keep_cr = false;
    launcher->separate_errors = false;
    launcher->null_input = false;
    launcher->job_events = false;
    launcher->end_leftovers = false;
    launcher->input_limit = INPUT_LIMIT_DEFAULT;
    launcher->wrapper = nullptr;
    launcher->variables = nullptr;
    launcher->through_shell = false;
    return launcher;
}

namespace {

// Replaces what `field` holds with a copy of `text`; on failure it keeps what it had.
[[nodiscard]] int set_text(char **field, const char *text)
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
    return launcher == nullptr ? fail_with(EINVAL) : set_text(&launcher->tapline, path);
}

int tap_launcher_set_directory(tap_launcher *launcher, const char *directory)
{
    return launcher == nullptr ? fail_with(EINVAL) : set_text(&launcher->directory, directory);
}

int tap_launcher_set_environment(tap_launcher *launcher, char *const environment[])
{
    if (launcher == nullptr)
        return fail_with(EINVAL);
    char **copy = nullptr;
    if (environment != nullptr && (copy = copy_environment(environment, nullptr, 0)) == nullptr)
        return -1;
    std::free(launcher->environment);
    launcher->environment = copy;
    // A whole environment given anew: what was set over the one before goes with it.
    std::free(launcher->variables);
    launcher->variables = nullptr;
    return 0;
}

int tap_launcher_set_poll_interval(tap_launcher *launcher, int milliseconds)
{
    if (launcher == nullptr || milliseconds < 0 || milliseconds > POLL_INTERVAL_MS)
        return fail_with(EINVAL);
    launcher->pace_ms = milliseconds;
    return 0;
}

int tap_launcher_set_terminal(tap_launcher *launcher, int columns, int rows)
{
    bool off = columns == 0 && rows == 0;
    bool sized =
        columns >= 1 && columns <= TERMINAL_SIDE_MAX && rows >= 1 && rows <= TERMINAL_SIDE_MAX;
    if (launcher == nullptr || (!off && !sized) || (!off && launcher->null_input))
        return fail_with(EINVAL);
    launcher->columns = columns;
    launcher->rows = rows;
    return 0;
}

namespace {

// A flag setter's one rule: 0 or 1.
int set_flag(tap_launcher *launcher, bool tap_launcher::*flag, int value)
{
    if (launcher == nullptr || (value != 0 && value != 1))
        return fail_with(EINVAL);
    launcher->*flag = value == 1;
    return 0;
}

} // namespace

int tap_launcher_set_keep_carriage_returns(tap_launcher *launcher, int keep)
{
    return set_flag(launcher, &tap_launcher::keep_cr, keep);
}

int tap_launcher_set_separate_errors(tap_launcher *launcher, int separate)
{
    return set_flag(launcher, &tap_launcher::separate_errors, separate);
}

// A terminal is the program's standard input: null input and a terminal cannot both be had,
// and whichever is set second is refused, so that a launcher never holds a start that fails.
int tap_launcher_set_null_input(tap_launcher *launcher, int null_input)
{
    if (launcher != nullptr && null_input == 1 && launcher->columns != 0)
        return fail_with(EINVAL);
    return set_flag(launcher, &tap_launcher::null_input, null_input);
}

int tap_launcher_set_job_events(tap_launcher *launcher, int report)
{
    return set_flag(launcher, &tap_launcher::job_events, report);
}

int tap_launcher_set_end_leftovers(tap_launcher *launcher, int end)
{
    return set_flag(launcher, &tap_launcher::end_leftovers, end);
}

int tap_launcher_set_variable(tap_launcher *launcher, const char *name, const char *value)
{
    if (launcher == nullptr || name == nullptr || name[0] == '\0' ||
        std::strchr(name, '=') != nullptr)
        return fail_with(EINVAL);
    char *entry = nullptr;
    if (value != nullptr) {
        std::size_t size = std::strlen(name) + 1 + std::strlen(value) + 1;
        if ((entry = static_cast<char *>(std::malloc(size))) == nullptr)
            return fail_with(ENOMEM);
        std::snprintf(entry, size, "%s=%s", name, value);
    }
    char *const *base = launcher->environment != nullptr ? launcher->environment : environ;
    char **copy = copy_environment(base, nullptr, 0, name, entry);
    char *const none[] = {nullptr};
    char **variables =
        copy == nullptr
            ? nullptr
            : copy_environment(launcher->variables != nullptr ? launcher->variables : none, nullptr,
                               0, name, entry != nullptr ? entry : name);
    std::free(entry);
    if (variables == nullptr) {
        std::free(copy);
        return -1;
    }
    std::free(launcher->environment);
    launcher->environment = copy;
    std::free(launcher->variables);
    launcher->variables = variables;
    return 0;
}

int tap_launcher_set_input_limit(tap_launcher *launcher, std::size_t bytes)
{
    if (launcher == nullptr || bytes == 0)
        return fail_with(EINVAL);
    // No larger than leaves room for a terminal's end of input behind it.
    launcher->input_limit =
        bytes < SIZE_MAX - END_OF_INPUT_ROOM ? bytes : SIZE_MAX - END_OF_INPUT_ROOM;
    return 0;
}

int tap_launcher_set_wrapper(tap_launcher *launcher, char *const argv[], int through_shell)
{
    if (launcher == nullptr || (through_shell != 0 && through_shell != 1) ||
        (argv != nullptr && argv[0] == nullptr))
        return fail_with(EINVAL);
    char **copy = nullptr;
    if (argv != nullptr && (copy = copy_words(argv)) == nullptr)
        return -1;
    std::free(launcher->wrapper);
    launcher->wrapper = copy;
    launcher->through_shell = through_shell == 1;
    return 0;
}

namespace {

constexpr std::size_t SWITCHES_MAX = 7;
constexpr std::size_t SETTINGS_MAX = 2 + SWITCHES_MAX;
constexpr std::size_t SWITCH_ENTRY_MAX = 32; // "TAPLINE_SEPARATE_ERRORS=1" and its NUL, with room
// "TAPLINE_OPEN_TERMINAL=65535x65535" and its NUL, with room
constexpr std::size_t WINDOW_ENTRY_MAX = 48;

// The settings the launcher asks of tapline, as NAME=VALUE entries in `settings`, made in
// `storage`; their count. The full status is always asked for: the session's wait status
// comes from it. Across a wrapper tapline takes its input as control records, and opens the
// program's terminal itself.
struct setting_storage {
    char pace[PACE_ENTRY_MAX];
    char window[WINDOW_ENTRY_MAX];
    char switches[SWITCHES_MAX][SWITCH_ENTRY_MAX];
};

std::size_t tapline_settings(const tap_launcher *launcher, setting_storage *storage,
                             const char *settings[SETTINGS_MAX])
{
    bool wrapped = launcher->wrapper != nullptr;
    std::size_t count = 0;
    std::snprintf(storage->pace, sizeof storage->pace, "%s=%d", PACE_VARIABLE, launcher->pace_ms);
    settings[count++] = storage->pace;
    if (wrapped && launcher->columns != 0) {
        std::snprintf(storage->window, sizeof storage->window, "%s=%dx%d", OPEN_TERMINAL_VARIABLE,
                      launcher->columns, launcher->rows);
        settings[count++] = storage->window;
    }
    const struct {
        const char *name;
        bool on;
    } asked[SWITCHES_MAX] = {
        {TERMINAL_VARIABLE, !wrapped && launcher->columns != 0},
        {KEEP_CR_VARIABLE, launcher->keep_cr},
        {FULL_STATUS_VARIABLE, true},
        {SEPARATE_ERRORS_VARIABLE, launcher->separate_errors},
        {JOB_EVENTS_VARIABLE, launcher->job_events},
        {END_LEFTOVERS_VARIABLE, launcher->end_leftovers},
        {CONTROL_VARIABLE, wrapped},
    };
    for (std::size_t i = 0; i < SWITCHES_MAX; ++i) {
        if (!asked[i].on)
            continue;
        std::snprintf(storage->switches[i], SWITCH_ENTRY_MAX, "%s=%s", asked[i].name, SWITCH_ON);
        settings[count++] = storage->switches[i];
    }
    return count;
}

// tapline's environment for a session: the editor's (or the launcher's), with the settings
// the launcher asks for; across a wrapper, the wrapper's, with none of tapline's settings,
// which go on its command line. nullptr with errno set.
char **session_environment(const tap_launcher *launcher, const char *const settings[],
                           std::size_t count)
{
    char *const *base = launcher->environment != nullptr ? launcher->environment : environ;
    if (launcher->wrapper != nullptr)
        return copy_environment(base, settings, 0);
    return copy_environment(base, settings, count);
}

// Across a wrapper, tapline is named as the far side knows it.
constexpr char FAR_TAPLINE[] = "tapline";

} // namespace

// The settings reach this session's tapline alone, through the environment it is started
// with; tapline takes them out again before the program starts. A tapline run by hand keeps
// its designed pace; one started here has no fixed pace unless the editor asks for one. A
// terminal asked for is opened here, before tapline starts: one that cannot be had is a failed
// start, never a session on pipes instead.
tap_session *tap_launcher_start(const tap_launcher *launcher, char *const argv[])
{
    if (launcher == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (argv == nullptr || argv[0] == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    bool wrapped = launcher->wrapper != nullptr;
    setting_storage storage;
    const char *settings[SETTINGS_MAX];
    std::size_t count = tapline_settings(launcher, &storage, settings);
    char **command = nullptr;
    if (wrapped &&
        (command = wrapper_command(
             launcher->wrapper, launcher->through_shell, settings, count, launcher->variables,
             launcher->tapline != nullptr ? launcher->tapline : FAR_TAPLINE, argv)) == nullptr)
        return nullptr;
    char **environment = session_environment(launcher, settings, count);
    int master = -1;
    if (environment == nullptr ||
        (!wrapped && launcher->columns != 0 &&
         (master = open_terminal(launcher->columns, launcher->rows)) == -1)) {
        int error = errno;
        std::free(command);
        std::free(environment);
        errno = error;
        return nullptr;
    }
    tapline_request request{launcher->tapline,
                            launcher->directory,
                            environment,
                            master,
                            launcher->null_input && !wrapped,
                            command,
                            wrapped && launcher->columns != 0};
    tap_session *session = start_session_on(&request, argv);
    int error = errno;
    if (session == nullptr)
        close_kept(master);
    else
        session->queue.limit = launcher->input_limit;
    // A far program with null input reads the end of its input at once.
    if (session != nullptr && wrapped && launcher->null_input)
        best_effort(tap_session_close_input(session));
    std::free(command);
    std::free(environment);
    errno = error;
    return session;
}

// A launcher with only the tapline set, so that the session gets the same default pace.
tap_session *tap_session_start(const char *path, char *const argv[])
{
    tap_launcher launcher{const_cast<char *>(path),
                          nullptr,
                          nullptr,
                          PACE_ON_WAKE,
                          0,
                          0,
                          false,
                          false,
                          false,
                          false,
                          false,
                          INPUT_LIMIT_DEFAULT,
                          nullptr,
                          nullptr,
                          false};
    return tap_launcher_start(&launcher, argv);
}

void tap_launcher_free(tap_launcher *launcher)
{
    if (launcher == nullptr)
        return;
    std::free(launcher->tapline);
    std::free(launcher->directory);
    std::free(launcher->environment);
    std::free(launcher->wrapper);
    std::free(launcher->variables);
    std::free(launcher);
}
