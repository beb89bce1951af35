/*
 * Reads the directory in batches into a stack buffer, walks the packed records in place and hands
 * each numeric name to the callback, whose false ends both loops.
 */
#include "common/proc_listing.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/decimal.h"
#include "common/descriptor.h"

namespace {

constexpr std::size_t LISTING_BYTES = 4096;

// The name as a number, or -1 when it is not all decimal digits.
long number_of(const char *name)
{
    unsigned long long number = 0;
    if (parse_decimal(name, LONG_MAX, &number) == -1)
        return -1;
    return static_cast<long>(number);
}

} // namespace

int for_each_numbered_entry(const char *directory, bool (*each)(long number, void *context),
                            void *context)
{
    int listing = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing == -1)
        return -1;
    // Records are read in place through a dirent64 pointer, so the buffer needs that type's
    // alignment.
    alignas(dirent64) char entries[LISTING_BYTES];
    bool going = true;
    ssize_t got = 0;
    while (going && (got = getdents64(listing, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; going && at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
            // Records vary in length with the name, so each one's own d_reclen leads to the next.
            at += entry->d_reclen;
            long number = number_of(entry->d_name);
            if (number >= 0)
                going = each(number, context);
        }
    }
    close_kept(listing);
    // When `each` stops the walk `got` is still positive, which counts as success like the 0 at
    // the directory's end.
    return got == -1 ? -1 : 0;
}
