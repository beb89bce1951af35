#include "tapline/pace_setting.h"

#include <cstdlib>

#include "protocol/pace_setting.h"
#include "tapline/channel.h"

int take_pace_setting()
{
    int ms = POLL_INTERVAL_MS;
    const char *text = std::getenv(PACE_VARIABLE);
    // A setting not allowed is named, but costs the editor its session no more than its pace.
    if (text != nullptr && parse_pace(text, &ms) == -1) {
        write_reason(PACE_VARIABLE, PACE_ALLOWED);
        ms = POLL_INTERVAL_MS;
    }
    unsetenv(PACE_VARIABLE);
    return ms;
}
