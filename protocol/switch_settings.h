// Settings that an editor turns on for one session through tapline's environment, as it asks
// for a pace: the library puts them there, tapline reads them and takes them out again.
#pragma once

// The program runs on a terminal whose master is tapline's standard input.
constexpr const char *TERMINAL_VARIABLE = "TAPLINE_TERMINAL";
// Output bytes go to the editor as the program wrote them, carriage returns included.
constexpr const char *KEEP_CR_VARIABLE = "TAPLINE_KEEP_CR";
// A program-id record after the start record and a wait-status record before the exit record.
constexpr const char *FULL_STATUS_VARIABLE = "TAPLINE_FULL_STATUS";
// The program's standard error is a pipe of its own, sent as standard-error records.
constexpr const char *SEPARATE_ERRORS_VARIABLE = "TAPLINE_SEPARATE_ERRORS";
// Stopped and continued records as the program stops and continues.
constexpr const char *JOB_EVENTS_VARIABLE = "TAPLINE_JOB_EVENTS";
// The one value that turns a switch on; unset, it is off.
constexpr const char *SWITCH_ON = "1";
constexpr const char *SWITCH_ALLOWED = "1 is the only value allowed";
// The editor speaks to tapline through control records on its standard input, for a program
// it cannot reach itself, as across a wrapper.
constexpr const char *CONTROL_VARIABLE = "TAPLINE_CONTROL";
// When the program ends, what is left of its process group is sent SIGHUP and SIGCONT.
constexpr const char *END_LEFTOVERS_VARIABLE = "TAPLINE_END_LEFTOVERS";
