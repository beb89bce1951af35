#include "common/descriptor.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

namespace {

constexpr unsigned MARK_CLOSE_ON_EXEC = 1U << 2; // close_range(2)'s CLOSE_RANGE_CLOEXEC
constexpr std::size_t LISTING_BYTES = 4096;
constexpr int DECIMAL = 10;

// One entry of getdents64(2).
struct directory_entry {
    std::uint64_t inode;
    std::int64_t next;
    unsigned short size;
    unsigned char type;
    char name[1];
};

int mark_close_on_exec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags == -1)
        return errno == EBADF ? 0 : -1;
    return (flags & FD_CLOEXEC) != 0 ? 0 : fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int number_of(const char *name)
{
    int number = 0;
    for (; *name >= '0' && *name <= '9'; ++name)
        number = number * DECIMAL + (*name - '0');
    return *name == '\0' ? number : -1;
}

// Each open descriptor as /proc lists it, read with getdents64(2) rather than readdir(3),
// which may allocate. -1 when /proc cannot be read.
int mark_listed(int first)
{
    int listing = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing == -1)
        return -1;
    alignas(directory_entry) char block[LISTING_BYTES];
    int result = 0;
    long got;
    while (result == 0 && (got = syscall(SYS_getdents64, listing, block, sizeof block)) > 0) {
        for (long at = 0; at < got;) {
            auto *entry = reinterpret_cast<directory_entry *>(block + at);
            int fd = number_of(entry->name);
            if (fd >= first && fd != listing && mark_close_on_exec(fd) == -1)
                result = -1;
            at += entry->size;
        }
    }
    if (got == -1)
        result = -1;
    close(listing);
    return result;
}

} // namespace

int put_on(int fd, int target)
{
    if (fd != target)
        return dup2(fd, target) == -1 ? -1 : 0;
    int flags = fcntl(fd, F_GETFD);
    return flags == -1 ? -1 : fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

int keep_private_descriptors(int first)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, first, ~0U, MARK_CLOSE_ON_EXEC) == 0)
        return 0;
#endif
    if (mark_listed(first) == 0)
        return 0;
    // Without /proc, every number the limit allows.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == -1)
        return -1;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < limit.rlim_cur; ++fd) {
        if (mark_close_on_exec(static_cast<int>(fd)) == -1)
            return -1;
    }
    return 0;
}
