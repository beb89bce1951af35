// --wrapper WORDS: the command tapdump puts in front of tapline, given as one argument.
#pragma once

// The most words a wrapper may have, and its list's room with the terminating NULL.
constexpr int WRAPPER_WORDS_MAX = 64;

// Splits `text` at its spaces in place (runs of them count as one) into `words`, which holds
// WRAPPER_WORDS_MAX + 1 pointers, NULL-terminated. The count of words, or -1 when there is none
// or more than WRAPPER_WORDS_MAX.
int split_wrapper_words(char *text, char *words[]);
