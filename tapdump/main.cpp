// tapdump: shows a tapline record stream, read on standard input or, with --run, from a
// tapline it starts itself; one line per record, or with --raw the child's own output and
// exit status.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "common/best_effort.h"
#include "common/diag.h"
#include "common/fd_io.h"
#include "protocol/pace_setting.h"
#include "tapclient/tapclient.h"
#include "tapdump/line_display.h"
#include "tapdump/record_display.h"
#include "tapdump/run_child.h"
#include "tapdump/stop_on_interrupt.h"
#include "tapdump/wrapper_words.h"

namespace {

record_display display;
unsigned char input_block[INPUT_READ_SIZE];
char *wrapper_words[WRAPPER_WORDS_MAX + 1];

// Shows the stream on standard input; a sound stream ends with status 0, or with --raw with
// the child's status.
int show_input()
{
    tap_reader *reader = tap_reader_new();
    if (reader == nullptr)
        return report_error(READER_FAILED, errno, STATUS_SYSTEM_ERROR);
    display_wait_status_from(&display, reader, nullptr);
    int status;
    for (;;) {
        ssize_t got = read_some(STDIN_FILENO, input_block, sizeof input_block);
        int read_error = errno;
        int fed = 0;
        if (got > 0)
            fed = tap_reader_feed(reader, input_block, static_cast<std::size_t>(got), show_record,
                                  &display);
        else if (got == 0)
            fed = tap_reader_end(reader);
        if (got <= 0 || fed == -1)
            lines_end(&display);
        if (display_flush(&display) == -1) {
            status = report_write_error(&display);
            break;
        }
        if (got == -1) {
            status = report_error(READ_ERROR, read_error, STATUS_IO_ERROR);
            break;
        }
        if (fed == -1) {
            unsigned long long offset = 0;
            const char *problem = tap_reader_problem(reader, &offset);
            status = report_broken(problem, offset);
            break;
        }
        if (got == 0) {
            status = display.raw ? display.child_status : 0;
            break;
        }
    }
    tap_reader_free(reader);
    return status;
}

int usage_error(const char *what, const char *argument)
{
    best_effort(write_diag(STDERR_FILENO, PROGRAM_NAME, what, argument));
    best_effort(write_all(STDERR_FILENO, USAGE, sizeof USAGE - 1));
    return STATUS_USAGE;
}

// Sets the display up as the options ask: 0, or the status to end with.
int set_up_display(bool raw, bool lines)
{
    display_start(&display, raw);
    if (!lines)
        return 0;
    if (raw)
        return usage_error("--lines with --raw", nullptr);
    if (lines_start(&display) == -1)
        return report_error(READER_FAILED, errno, STATUS_SYSTEM_ERROR);
    return 0;
}

// The options of a job that keeps its standard error apart or reads no input: true when
// `argument` was one of them.
bool take_job_stream_option(const char *argument, run_options *options)
{
    if (std::strcmp(argument, "--separate-errors") == 0)
        options->separate_errors = true;
    else if (std::strcmp(argument, "--null-input") == 0)
        options->null_input = true;
    else
        return false;
    return true;
}

// What is wrong with the job stream options as given, or nullptr.
const char *job_stream_misuse(const run_options *options, bool run)
{
    if (!run && options->separate_errors)
        return "--separate-errors without --run";
    if (!run && options->null_input)
        return "--null-input without --run";
    if (options->null_input && options->terminal)
        return "--null-input with --terminal";
    return nullptr;
}

int show_help()
{
    output_put(&display.out, USAGE, sizeof USAGE - 1);
    output_put(&display.out, HELP, sizeof HELP - 1);
    return display_flush(&display) == -1 ? report_write_error(&display) : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // A closed standard descriptor would be taken by the next one opened: the session's
    // pipes would then stand for tapdump's own input or output.
    hold_standard_descriptors();
    // SIGPIPE keeps its default: like any filter, tapdump should end quietly when whoever
    // reads its output has gone, and with --run its tapline then finds its own reader gone too.
    bool raw = false;
    bool lines = false;
    run_options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--raw") == 0) {
            raw = true;
        } else if (std::strcmp(argv[i], "--lines") == 0) {
            lines = true;
        } else if (std::strcmp(argv[i], "--poll") == 0) {
            if (i + 1 == argc)
                return usage_error("missing milliseconds after --poll", nullptr);
            if (parse_pace(argv[++i], &options.pace_ms) == -1)
                return usage_error("--poll", PACE_ALLOWED);
        } else if (std::strcmp(argv[i], "--stop") == 0) {
            if (i + 1 == argc)
                return usage_error("missing milliseconds after --stop", nullptr);
            if (parse_stop_grace(argv[++i], &options.stop_ms) == -1)
                return usage_error("--stop", STOP_GRACE_ALLOWED);
        } else if (std::strcmp(argv[i], "--terminal") == 0) {
            options.terminal = true;
        } else if (std::strcmp(argv[i], "--keep-cr") == 0) {
            options.keep_cr = true;
        } else if (std::strcmp(argv[i], "--wrapper") == 0 ||
                   std::strcmp(argv[i], "--wrapper-shell") == 0) {
            options.wrapper_shell = std::strcmp(argv[i], "--wrapper-shell") == 0;
            const char *option = options.wrapper_shell ? "--wrapper-shell" : "--wrapper";
            if (i + 1 == argc)
                return usage_error(options.wrapper_shell ? "missing words after --wrapper-shell"
                                                         : "missing words after --wrapper",
                                   nullptr);
            if (split_wrapper_words(argv[++i], wrapper_words) == -1)
                return usage_error(option, WRAPPER_WORDS_ALLOWED);
            options.wrapper = wrapper_words;
        } else if (take_job_stream_option(argv[i], &options)) {
        } else if (std::strcmp(argv[i], "--help") == 0) {
            display_start(&display, raw);
            return show_help();
        } else if (std::strcmp(argv[i], "--run") == 0) {
            if (i + 1 == argc)
                return usage_error("missing program after --run", nullptr);
            if (const char *misuse = job_stream_misuse(&options, true))
                return usage_error(misuse, nullptr);
            int status = set_up_display(raw, lines);
            return status != 0 ? status : run_child(&display, argv + i + 1, &options);
        } else if (argv[i][0] == '-') {
            return usage_error("unknown option", argv[i]);
        } else {
            return usage_error("unexpected argument", argv[i]);
        }
    }
    // These are tapline's, and only a tapline that tapdump starts can be asked for them.
    if (options.pace_ms != PACE_OF_THE_LIBRARY)
        return usage_error("--poll without --run", nullptr);
    if (options.terminal)
        return usage_error("--terminal without --run", nullptr);
    if (options.keep_cr)
        return usage_error("--keep-cr without --run", nullptr);
    if (options.stop_ms != NO_STOP_ASKED)
        return usage_error("--stop without --run", nullptr);
    if (options.wrapper != nullptr)
        return usage_error("--wrapper without --run", nullptr);
    if (const char *misuse = job_stream_misuse(&options, false))
        return usage_error(misuse, nullptr);
    int status = set_up_display(raw, lines);
    return status != 0 ? status : show_input();
}
