// The command line of a session across a wrapper: the wrapper's words, then what the far side
// runs, `env` with tapline's settings (no wrapper can be trusted to pass an environment, and
// ssh passes none), tapline as the far side names it, and the program with its arguments.
#pragma once

#include <cstddef>

// A copy of a NULL-terminated list of words in one block, the pointers then the texts:
// nullptr with errno ENOMEM without memory, or EINVAL for a list without a first word.
[[nodiscard]] char **copy_words(char *const words[]);

// `wrapper`, then `env`, `-u NAME` for each bare name of `variables`, `settings` (`count` of
// them), each NAME=VALUE of `variables`, `tapline`, the placeholder and `argv`, NULL-terminated,
// in one block to free; `variables` may be nullptr. With `through_shell` every word after the wrapper's
// goes as one line for the far side's shell, each word quoted to arrive as it is. nullptr
// with errno set (ENOMEM, EOVERFLOW).
[[nodiscard]] char **wrapper_command(char *const wrapper[], bool through_shell,
                                     const char *const settings[], std::size_t count,
                                     char *const variables[], const char *tapline,
                                     char *const argv[]);
