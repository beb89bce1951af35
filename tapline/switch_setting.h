// A setting that the editor turns on for one session in tapline's environment.
#pragma once

// Reads the variable `name` and takes it out of the environment, so that the program gets the
// editor's environment as it was. True when it holds SWITCH_ON; false when it is unset, or
// holds anything else, which is said on standard error. Run before the child starts.
bool take_switch(const char *name);
