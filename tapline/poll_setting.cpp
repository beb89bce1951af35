#include "tapline/poll_setting.h"

#include <cstdlib>

#include "protocol/pace_setting.h"
#include "tapline/channel.h"

int take_poll_setting()
{
    int ms = POLL_INTERVAL_MS;
    const char *text = std::getenv(POLL_VARIABLE);
    // A setting not allowed is named, but costs the editor its session no more than its pace.
    if (text != nullptr && parse_poll_interval(text, &ms) == -1) {
        write_reason(POLL_VARIABLE, POLL_INTERVAL_ALLOWED);
        ms = POLL_INTERVAL_MS;
    }
    unsetenv(POLL_VARIABLE);
    return ms;
}
