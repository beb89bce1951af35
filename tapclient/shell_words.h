// One command line for a POSIX shell, made of words that must each arrive as they are: a
// wrapper such as ssh joins the words after it with spaces and hands them to the far side's
// shell, which splits them again.
#pragma once

#include <cstddef>

// The bytes the line for `words` (NULL-terminated) takes, its terminating NUL included, in
// `*size`. 0, or -1 with errno EOVERFLOW when the line would not fit in memory.
int shell_line_size(char *const words[], std::size_t *size);

// Writes the line for `words` into `line`, which holds the size shell_line_size gave: the
// words in order, one space between, each that holds a byte the shell could take for syntax
// (or none at all) in single quotes.
void join_shell_words(char *const words[], char *line);
