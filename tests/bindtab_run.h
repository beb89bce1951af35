// Runs the built bindtab for the end-to-end suites.
#pragma once

#include <string>

#include "program_run.h"

// Runs bindtab with `bytes` on standard input.
program_run run_bindtab(const std::string &bytes);
