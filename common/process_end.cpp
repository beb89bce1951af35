/*
 * Repeats waitid with the same arguments for as long as it fails with EINTR.
 */
#include "common/process_end.h"

#include <cerrno>

int wait_for_end(idtype_t which, id_t id, siginfo_t *info, int options)
{
    int result;
    do
        result = waitid(which, id, info, options);
    while (result == -1 && errno == EINTR);
    return result;
}
