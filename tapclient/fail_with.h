// How every call of the library fails: -1 with errno set, nothing else touched.
#pragma once

#include <cerrno>

inline int fail_with(int error)
{
    errno = error;
    return -1;
}
