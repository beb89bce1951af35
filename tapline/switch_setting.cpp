#include "tapline/switch_setting.h"

#include <cstdlib>
#include <cstring>

#include "protocol/switch_settings.h"
#include "tapline/channel.h"

bool take_switch(const char *name)
{
    const char *text = std::getenv(name);
    bool on = text != nullptr && std::strcmp(text, SWITCH_ON) == 0;
    // A value not allowed is named, but costs the editor its session no more than the setting.
    if (text != nullptr && !on)
        write_reason(name, SWITCH_ALLOWED);
    unsetenv(name);
    return on;
}
