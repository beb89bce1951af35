/*
 * Opens the input, runs bindtab on it and closes it again, returning the result.
 */
#include "bindtab_run.h"

#include <unistd.h>

program_run run_bindtab(const std::string &bytes)
{
    int in = input_holding(bytes);
    program_run run = run_program({BINDTAB_PATH}, in);
    close(in);
    return run;
}
