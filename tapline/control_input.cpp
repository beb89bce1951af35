#include "tapline/control_input.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/descriptor.h"
#include "common/terminal_keys.h"
#include "common/terminal_setup.h"
#include "tapline/channel.h"
#include "tapline/monotonic_ms.h"
#include "tapline/record_stream.h"

namespace {

constexpr int NOT_WATCHED = -1;
constexpr int NO_STOP = -1;
constexpr unsigned char NEWLINE = '\n';

bool is_key_signal(int signal_number)
{
    return signal_number == SIGINT || signal_number == SIGQUIT || signal_number == SIGTSTP;
}

// The whole job: its process group, and on a terminal the foreground group, where an
// interactive shell runs each command in a group of its own.
void kill_job(const control_input *control)
{
    if (control->master != -1) {
        int foreground = foreground_group(control->master);
        if (foreground > 0 && foreground != control->group)
            best_effort(kill(-foreground, SIGKILL));
    }
    best_effort(kill(-control->group, SIGKILL));
}

void stop_reading(control_input *control)
{
    control->reading = false;
    control->waiting = nullptr;
    control->waiting_size = 0;
    control->end_waiting = false;
}

// Nothing of the record is carried out: the job goes, and the stream goes on to its end.
void refuse(control_input *control)
{
    const char *problem = control_reader_problem(&control->reader);
    extended_record record;
    int size = 0;
    while (problem[size] != '\0')
        ++size;
    send_record(record.bytes,
                extended_of(&record, control->sender, EXTENDED_JOB_PROBLEM, problem, size));
    kill_job(control);
    stop_reading(control);
}

// The program's input reads nothing more: what waits for it, and all later input, is dropped.
void input_gone(control_input *control)
{
    // The terminal's master is the output's as well, and stays open.
    if (control->master == -1)
        close_kept(control->input_fd);
    control->input_fd = -1;
    control->waiting = nullptr;
    control->waiting_size = 0;
    control->end_waiting = false;
}

// Writes what waits of an input record, as much as the input takes now.
void write_waiting(control_input *control)
{
    while (control->waiting_size > 0) {
        ssize_t wrote = write(control->input_fd, control->waiting, control->waiting_size);
        if (wrote == -1 && errno == EINTR)
            continue;
        if (wrote == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (wrote <= 0) {
            input_gone(control);
            return;
        }
        control->waiting += wrote;
        control->waiting_size -= static_cast<std::size_t>(wrote);
    }
    control->waiting = nullptr;
}

void write_end_waiting(control_input *control)
{
    if (end_terminal_input(control->master, &control->line_open) == 0)
        control->end_waiting = false;
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
        input_gone(control);
}

void take_input(control_input *control, const control_command *command)
{
    if (control->input_fd == -1)
        return;
    if (control->master != -1)
        control->line_open = command->data[command->size - 1] != NEWLINE;
    control->waiting = command->data;
    control->waiting_size = command->size;
    write_waiting(control);
}

void end_input(control_input *control)
{
    if (control->input_fd == -1)
        return;
    if (control->master == -1) {
        best_effort(close(control->input_fd));
        control->input_fd = -1;
        return;
    }
    control->end_waiting = true;
    write_end_waiting(control);
}

void send_signal(control_input *control, int signal_number)
{
    if (signal_number == SIGKILL)
        kill_job(control);
    else if (control->master != -1 && is_key_signal(signal_number))
        best_effort(signal_foreground(control->master, signal_number));
    else
        best_effort(kill(-control->group, signal_number));
}

// As the library stops a job of its own: asked to end, continued so that a stopped job can,
// and killed once the grace is over. A second stop does not put off the first one's kill.
void stop_job(control_input *control, long grace_ms)
{
    if (grace_ms == 0) {
        kill_job(control);
        return;
    }
    // A shell on a terminal ignores SIGTERM; the hangup is what ends it and its jobs.
    best_effort(kill(-control->group, control->master != -1 ? SIGHUP : SIGTERM));
    best_effort(kill(-control->group, SIGCONT));
    long kill_at = monotonic_ms() + grace_ms;
    if (control->stop_kill_at == NO_STOP || kill_at < control->stop_kill_at)
        control->stop_kill_at = kill_at;
}

void carry_out(control_input *control, const control_command *command)
{
    switch (command->kind) {
    case CONTROL_INPUT: take_input(control, command); break;
    case CONTROL_END_INPUT: end_input(control); break;
    case CONTROL_SIGNAL: send_signal(control, static_cast<int>(command->value)); break;
    case CONTROL_RESIZE:
        best_effort(resize_terminal(control->master, command->columns, command->rows));
        break;
    case CONTROL_STOP: stop_job(control, static_cast<long>(command->value)); break;
    default: break;
    }
}

bool input_blocked(const control_input *control)
{
    return control->waiting_size > 0 || control->end_waiting;
}

// Takes the records of the last read, one after the other, until one waits for room in the
// program's input, the read is used up, or a record is malformed.
void take_records(control_input *control)
{
    while (control->reading && !input_blocked(control) && control->read_at < control->read_size) {
        std::size_t taken = 0;
        control_command command;
        int got = control_reader_take(&control->reader, control->read + control->read_at,
                                      control->read_size - control->read_at, &taken, &command);
        control->read_at += taken;
        if (got == -1)
            refuse(control);
        else if (got == 1)
            carry_out(control, &command);
    }
}

void read_records(control_input *control, bool program_ended)
{
    ssize_t got;
    do
        got = read(STDIN_FILENO, control->read, sizeof control->read);
    while (got == -1 && errno == EINTR);
    if (got == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (got > 0) {
        control->read_size = static_cast<std::size_t>(got);
        control->read_at = 0;
        take_records(control);
        return;
    }
    if (control_reader_end(&control->reader) == -1) {
        refuse(control);
        return;
    }
    // The editor's side of the link has gone; a program that has ended needs no hang-up.
    stop_reading(control);
    if (!program_ended)
        control_gone();
}

} // namespace

void control_input_start(control_input *control, long sender, pid_t group, int input_fd, int master)
{
    control_reader_start(&control->reader, master != -1);
    control->read_size = 0;
    control->read_at = 0;
    control->sender = sender;
    control->group = group;
    control->input_fd = input_fd;
    control->master = master;
    control->line_open = false;
    control->waiting = nullptr;
    control->waiting_size = 0;
    control->end_waiting = false;
    control->reading = true;
    control->stop_kill_at = NO_STOP;
}

int control_watch(control_input *control, pollfd *entry, int timeout)
{
    *entry = {NOT_WATCHED, 0, 0};
    if (input_blocked(control))
        *entry = {control->input_fd, POLLOUT, 0};
    else if (control->reading)
        *entry = {STDIN_FILENO, POLLIN, 0};
    if (control->stop_kill_at == NO_STOP)
        return timeout;
    long left = control->stop_kill_at - monotonic_ms();
    if (left <= 0)
        return 0;
    return timeout < 0 || left < timeout ? static_cast<int>(left) : timeout;
}

void carry_out_control(control_input *control, short revents, bool program_ended)
{
    if (control->stop_kill_at != NO_STOP && monotonic_ms() >= control->stop_kill_at) {
        control->stop_kill_at = NO_STOP;
        kill_job(control);
    }
    if (revents == 0)
        return;
    if (input_blocked(control)) {
        if (control->waiting_size > 0)
            write_waiting(control);
        else
            write_end_waiting(control);
        // The rest of the last read, now that the input has room.
        take_records(control);
        return;
    }
    if (control->reading && control->read_at >= control->read_size)
        read_records(control, program_ended);
}
