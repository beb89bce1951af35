// Settings that an editor turns on for one session through tapline's environment, as it asks
// for a pace: the library puts them there, tapline reads them and takes them out again.
#pragma once

// The program runs on a terminal whose master is tapline's standard input.
constexpr const char *TERMINAL_VARIABLE = "TAPLINE_TERMINAL";
// Output bytes go to the editor as the program wrote them, carriage returns included.
constexpr const char *KEEP_CR_VARIABLE = "TAPLINE_KEEP_CR";
// When the program ends, what is left of its process group is hung up, as the kernel does for
// a terminal's foreground when the session's leader goes.
constexpr const char *END_LEFTOVERS_VARIABLE = "TAPLINE_END_LEFTOVERS";
// The one value that turns a switch on; unset, it is off.
constexpr const char *SWITCH_ON = "1";
constexpr const char *SWITCH_ALLOWED = "1 is the only value allowed";
