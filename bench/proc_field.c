/* A field of a /proc file read with one read into a fixed buffer. */
#include "bench/proc_field.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { PROC_TEXT_BYTES = 8192, DECIMAL = 10 };

int proc_kb(const char *path, const char *field, long *kb)
{
    static char text[PROC_TEXT_BYTES];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    ssize_t got = fd == -1 ? -1 : read(fd, text, sizeof text - 1);
    if (fd != -1)
        close(fd);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const char *line = strstr(text, field);
    if (line == NULL)
        return -1;
    *kb = strtol(line + strlen(field), NULL, DECIMAL);
    return 0;
}
