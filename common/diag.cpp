#include "common/diag.h"

#include <cstring>

#include "common/fd_io.h"

namespace {

constexpr char SEPARATOR[] = ": ";
constexpr char NEWLINE[] = "\n";
constexpr int DIAG_PARTS = 6;

// Lays the message out as parts, with no copy: "PROGRAM: WHAT: REASON\n", or "PROGRAM: WHAT\n"
// when `reason` is null. Returns the number of parts used.
int diag_parts(iovec parts[DIAG_PARTS], const char *program, const char *what, const char *reason)
{
    int count = 0;
    set_part(&parts[count++], program, std::strlen(program));
    set_part(&parts[count++], SEPARATOR, sizeof SEPARATOR - 1);
    set_part(&parts[count++], what, std::strlen(what));
    if (reason != nullptr) {
        set_part(&parts[count++], SEPARATOR, sizeof SEPARATOR - 1);
        set_part(&parts[count++], reason, std::strlen(reason));
    }
    set_part(&parts[count++], NEWLINE, sizeof NEWLINE - 1);
    return count;
}

} // namespace

int write_diag(int fd, const char *program, const char *what, const char *reason)
{
    iovec parts[DIAG_PARTS];
    return writev_all(fd, parts, diag_parts(parts, program, what, reason));
}
