// tapline's name, the statuses it ends with and the messages it writes.
#pragma once

#include <csignal>

#include "common/exit_status.h"

constexpr char PROGRAM_NAME[] = "tapline";

constexpr int STATUS_FATAL = 254; // the pipe or the child's start failed
// The record stream can reach the editor no more: the status SIGPIPE would have given.
constexpr int STATUS_STREAM_LOST = STATUS_SIGNAL_BASE + SIGPIPE;
// What the exit record carries when the wait for the child fails.
constexpr int STATUS_WAIT_FAILED = -1;

// The two fatal messages, each the text of an error record and its plain copy.
constexpr char PIPE_FAILED[] = "Cannot pipe mern tapline.\n";
constexpr char SPAWN_FAILED[] = "tapline: spawn failed.\n";

// What failed, before the system's reason: "tapline: write error: ...".
constexpr char PIPE_ERROR[] = "pipe";
constexpr char WRITE_ERROR[] = "write error";
constexpr char NO_PROGRAM_NAMED[] = "no program named";
constexpr char NOT_A_TERMINAL_MASTER[] = "standard input is not a pseudo-terminal master";
