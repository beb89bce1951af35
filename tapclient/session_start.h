// Starting a session, for tap_session_start and the launcher alike.
#pragma once

#include "tapclient/tapclient.h"
#include "tapclient/tapline_spawn.h"

// A session for argv[0] with its arguments, its tapline started as `request` says. nullptr
// with errno set when tapline cannot be started.
tap_session *start_session_on(const tapline_request *request, char *const argv[]);
