// The texts the programs write, and the statuses they end with, that more than one suite
// checks, each defined once, as the programs promise them rather than as the code spells them.
#pragma once

#include <csignal>
#include <string>

#include "common/exit_status.h"

// tapline's end when the editor has gone: what SIGPIPE would have given.
constexpr int STATUS_STREAM_LOST = 141;

// tapline's two fatal messages, as the error record and the plain copy carry them.
const std::string PIPE_FAILED = "Cannot pipe mern tapline.\n";
const std::string SPAWN_FAILED = "tapline: spawn failed.\n";

// What tapline's TAPLINE_TERMINAL and TAPLINE_KEEP_CR allow, the end of each one's message.
const std::string SWITCH_ALLOWED = "1 is the only value allowed\n";
// What tapline's TAPLINE_POLL_MS and tapdump's --poll allow, the end of each one's message.
const std::string PACE_ALLOWED_LINE = "a whole number of milliseconds from 0 to 75 is allowed\n";
const std::string STOP_GRACE_ALLOWED = "a whole number of milliseconds from 0 is allowed\n";
