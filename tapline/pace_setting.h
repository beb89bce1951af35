// How often the relay looks for the child's output: the designed pace, unless the editor asks
// for another one for this session in the environment.
#pragma once

// Reads TAPLINE_POLL_MS and takes it out of the environment, so that the program gets the
// editor's environment as it was. Returns the milliseconds between polls, PACE_ON_WAKE for
// none, or the designed pace when the variable is unset or holds something not allowed, which
// is said on standard error. It changes the environment, which the child is given and which no
// other process may read meanwhile: main takes it before there is a child.
int take_pace_setting();
