#include "common/descriptor.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include "common/proc_listing.h"

namespace {

constexpr unsigned MARK_CLOSE_ON_EXEC = 1U << 2; // close_range(2)'s CLOSE_RANGE_CLOEXEC

int mark_close_on_exec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags == -1)
        return errno == EBADF ? 0 : -1;
    return (flags & FD_CLOEXEC) != 0 ? 0 : fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// What marking the listed descriptors needs: the first one marked, and whether one failed.
struct marking {
    int first;
    bool failed;
};

// The listing's own descriptor is close-on-exec already, and is left as it is.
bool mark_one(long fd, void *context)
{
    auto *mark = static_cast<marking *>(context);
    if (fd >= mark->first && mark_close_on_exec(static_cast<int>(fd)) == -1)
        mark->failed = true;
    return !mark->failed;
}

// Each open descriptor as /proc lists it. -1 when /proc cannot be read.
int mark_listed(int first)
{
    marking mark{first, false};
    if (for_each_numbered_entry("/proc/self/fd", mark_one, &mark) == -1)
        return -1;
    return mark.failed ? -1 : 0;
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
