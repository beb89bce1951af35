// /proc/PID/stat gives a process's parent. A process's children are listed in
// /proc/PID/task/TID/children for each of its threads, where the kernel has that file; where
// it has not, every process is looked at, those whose low bits differ skipped by their name.
#include "tapclient/proc_child.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <unistd.h>

#include "common/decimal.h"
#include "common/descriptor.h"
#include "common/fd_io.h"
#include "common/proc_listing.h"

namespace {

constexpr std::size_t PATH_BYTES = 64;
// The stat line up to the parent's id: the id, a command name of at most 64 bytes in
// parentheses, the state and the parent's id.
constexpr std::size_t STAT_BYTES = 256;
// One child's id and its separator, with room to spare: the children file is read in full
// when it holds a few.
constexpr std::size_t CHILDREN_BYTES = 512;

char *put_text(char *at, const char *text)
{
    while (*text != '\0')
        *at++ = *text++;
    *at = '\0';
    return at;
}

char *put_number(char *at, pid_t pid)
{
    at += write_decimal(static_cast<unsigned long long>(pid), at);
    *at = '\0';
    return at;
}

// A process id at *at, which is moved past it; -1 when there is none.
long take_number(const char **at, const char *end)
{
    unsigned long long number = 0;
    if (take_decimal(at, end, LONG_MAX, &number) == -1)
        return -1;
    return static_cast<long>(number);
}

// Reads at most `size` bytes of the file at `path`: the count, or -1 with errno set.
[[nodiscard]] ssize_t read_file(const char *path, char *bytes, std::size_t size)
{
    fd_owner file(open(path, O_RDONLY | O_CLOEXEC));
    if (file.fd == -1)
        return -1;
    std::size_t used = 0;
    ssize_t got = 1;
    while (used < size && (got = read_some(file.fd, bytes + used, size - used)) > 0)
        used += static_cast<std::size_t>(got);
    return got == -1 ? -1 : static_cast<ssize_t>(used);
}

bool has_low_bits(long pid, int low_bits)
{
    return low_bits == ANY_LOW_BITS ||
           (static_cast<unsigned long>(pid) & LOW_BITS_MASK) == static_cast<unsigned>(low_bits);
}

// The first id with the low bits in the children file of `parent`'s main thread, which is
// the thread that started the program. 0 when the file names none; -1 with errno set when
// there is no such file.
[[nodiscard]] pid_t child_listed(pid_t parent, int low_bits)
{
    char path[PATH_BYTES];
    char *at = put_number(put_text(path, "/proc/"), parent);
    put_text(put_number(put_text(at, "/task/"), parent), "/children");
    char listed[CHILDREN_BYTES];
    ssize_t size = read_file(path, listed, sizeof listed);
    if (size == -1)
        return -1;
    const char *end = listed + size;
    for (const char *next = listed; next < end; ++next) {
        long pid = take_number(&next, end);
        if (pid > 0 && next < end && has_low_bits(pid, low_bits))
            return static_cast<pid_t>(pid);
    }
    return 0;
}

// What the look through every process needs, and what it found.
struct child_search {
    pid_t parent;
    int low_bits;
    pid_t found;
};

bool is_child(long pid, void *context)
{
    auto *search = static_cast<child_search *>(context);
    if (pid > 0 && has_low_bits(pid, search->low_bits) &&
        parent_of(static_cast<pid_t>(pid)) == search->parent)
        search->found = static_cast<pid_t>(pid);
    return search->found == 0;
}

// The same from every process /proc names, for a kernel without children files.
[[nodiscard]] pid_t child_found(pid_t parent, int low_bits)
{
    child_search search{parent, low_bits, 0};
    if (for_each_numbered_entry("/proc", is_child, &search) == -1 && search.found == 0)
        return -1;
    return search.found;
}

} // namespace

pid_t find_child(pid_t parent, int low_bits)
{
    // A children file that names none is the answer: the look through every process, which
    // grows with the machine, is for a kernel without such files alone.
    pid_t child = child_listed(parent, low_bits);
    if (child == -1)
        child = child_found(parent, low_bits);
    if (child == 0)
        errno = ESRCH;
    return child == 0 ? -1 : child;
}

pid_t parent_of(pid_t pid)
{
    char path[PATH_BYTES];
    put_text(put_number(put_text(path, "/proc/"), pid), "/stat");
    char line[STAT_BYTES];
    ssize_t size = read_file(path, line, sizeof line);
    if (size == -1) {
        if (errno == ENOENT)
            errno = ESRCH;
        return -1;
    }
    // The command name may hold anything, a parenthesis too, but what follows it does not.
    const char *end = line + size;
    const char *after_name = nullptr;
    for (const char *at = line; at < end; ++at) {
        if (*at == ')')
            after_name = at + 1;
    }
    // ") S PPID"
    const char *at = after_name != nullptr ? after_name + 3 : end;
    long parent = at < end ? take_number(&at, end) : -1;
    if (parent < 0) {
        errno = ESRCH;
        return -1;
    }
    return static_cast<pid_t>(parent);
}
