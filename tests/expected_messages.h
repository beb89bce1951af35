// The texts the programs write that more than one suite checks, each defined once.
#pragma once

#include <string>

// tapline's two fatal messages, as the error record and the plain copy carry them.
const std::string PIPE_FAILED = "Cannot pipe mern tapline.\n";
const std::string SPAWN_FAILED = "tapline: spawn failed.\n";

// What tapline's TAPLINE_POLL_MS and tapdump's --poll allow, the end of each one's message.
const std::string POLL_ALLOWED = "a whole number of milliseconds from 0 to 75 is allowed\n";
