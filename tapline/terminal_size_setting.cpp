#include "tapline/terminal_size_setting.h"

#include <cstdlib>

#include "protocol/terminal_size.h"
#include "tapline/channel.h"

bool take_terminal_size_setting(int *columns, int *rows)
{
    const char *text = std::getenv(OPEN_TERMINAL_VARIABLE);
    bool asked = text != nullptr && parse_terminal_size(text, columns, rows) == 0;
    // A value not allowed is named, but costs the editor its session no more than the setting.
    if (text != nullptr && !asked)
        write_reason(OPEN_TERMINAL_VARIABLE, OPEN_TERMINAL_ALLOWED);
    unsetenv(OPEN_TERMINAL_VARIABLE);
    return asked;
}
