/* Writes each of its arguments after the program's name to standard output, each followed by
 * a NUL, so that a test sees exactly the words a shell or a wrapper handed it.
 * Ends with 0, or 1 when the output cannot be written. */
#include <stdio.h>
#include <string.h>

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (fwrite(argv[i], 1, strlen(argv[i]) + 1, stdout) != strlen(argv[i]) + 1)
            return 1;
    return fflush(stdout) == 0 ? 0 : 1;
}
