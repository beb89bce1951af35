// The signals tapline passes on to the program's process group, each one it receives: the
// library sends these to tapline, and every other one straight to the program's group.
#pragma once

#include <csignal>

constexpr int PASSED_ON_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};
constexpr int PASSED_ON_COUNT = sizeof PASSED_ON_SIGNALS / sizeof PASSED_ON_SIGNALS[0];
