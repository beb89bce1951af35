/* An editor's plugin linked with the static library: the editor loads it, runs a session
 * through it on a thread of its own, and unloads it while that thread still lives. */
#include "tapclient/tapclient.h"

#define PLUGIN_EXPORT __attribute__((visibility("default")))

PLUGIN_EXPORT struct tap_session *plugin_start(const char *tapline, char *const argv[])
{
    return tap_session_start(tapline, argv);
}

PLUGIN_EXPORT int plugin_fd(const struct tap_session *session)
{
    return tap_session_fd(session);
}

PLUGIN_EXPORT int plugin_pump(struct tap_session *session)
{
    return tap_session_pump(session, 0, 0);
}

PLUGIN_EXPORT int plugin_finish(struct tap_session *session)
{
    return tap_session_finish(session);
}
