#include "tapline/own_terminal.h"

#include "common/descriptor.h"
#include "common/terminal_setup.h"
#include "tapline/program_terminal.h"

int open_own_terminal(int columns, int rows, own_terminal *terminal)
{
    fd_owner master(open_terminal(columns, rows));
    if (master.fd == -1)
        return -1;
    int other_side = open_program_terminal(master.fd);
    if (other_side == -1)
        return -1;
    terminal->other_side = other_side;
    terminal->master = master.release();
    return 0;
}
