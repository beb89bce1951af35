#include "common/diag.h"

#include <cstring>

#include "common/fd_io.h"

namespace {

constexpr char SEPARATOR[] = ": ";
constexpr char NEWLINE[] = "\n";

void set_part(iovec &part, const char *text, std::size_t size)
{
    part.iov_base = const_cast<char *>(text);
    part.iov_len = size;
}

} // namespace

int diag_parts(iovec parts[DIAG_PARTS], const char *program, const char *what,
               const char *reason)
{
    int count = 0;
    set_part(parts[count++], program, std::strlen(program));
    set_part(parts[count++], SEPARATOR, sizeof SEPARATOR - 1);
    set_part(parts[count++], what, std::strlen(what));
    if (reason != nullptr) {
        set_part(parts[count++], SEPARATOR, sizeof SEPARATOR - 1);
        set_part(parts[count++], reason, std::strlen(reason));
    }
    set_part(parts[count++], NEWLINE, sizeof NEWLINE - 1);
    return count;
}

int write_diag(int fd, const char *program, const char *what, const char *reason)
{
    iovec parts[DIAG_PARTS];
    return writev_all(fd, parts, diag_parts(parts, program, what, reason));
}
