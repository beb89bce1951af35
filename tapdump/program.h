// tapdump's name, the statuses it ends with and the messages it writes.
#pragma once

constexpr char PROGRAM_NAME[] = "tapdump";
// The tapline --run starts, beside tapdump or installed, and whose reason tapdump repeats.
constexpr char TAPLINE_NAME[] = "tapline";

constexpr int STATUS_BROKEN = 2;           // the stream broke
constexpr int STATUS_USAGE = 64;           // the command line was wrong
constexpr int STATUS_SYSTEM_ERROR = 71;    // no memory, or signals that cannot be caught
constexpr int STATUS_IO_ERROR = 74;        // reading standard input or writing standard output
constexpr int STATUS_TAPLINE_FAILED = 254; // an error record, or a tapline that did not start

// What failed, before the system's reason: "tapdump: read error: ...".
constexpr char READ_ERROR[] = "read error";
constexpr char WRITE_ERROR[] = "write error";
constexpr char READER_FAILED[] = "reader";
constexpr char SIGNALS_FAILED[] = "signals";
constexpr char TAPLINE_NOT_STARTED[] = "cannot start tapline";
// Before the reader's reason: "tapdump: malformed stream at byte N: ...".
// After "tapdump: --stop: ".
constexpr char STOP_GRACE_ALLOWED[] = "a whole number of milliseconds from 0 is allowed";
// After "tapdump: --wrapper: " or "tapdump: --wrapper-shell: ".
constexpr char WRAPPER_WORDS_ALLOWED[] = "1 to 64 words, split at spaces, are allowed";
constexpr char MALFORMED_AT[] = "malformed stream at byte %llu";

constexpr char USAGE[] =
    "usage: tapdump [--raw | --lines]\n"
    "       tapdump [--raw | --lines] [--poll MS] [--terminal] [--keep-cr] [--separate-errors]\n"
    "               [--null-input] [--stop MS] [--wrapper WORDS | --wrapper-shell WORDS]\n"
    "               --run PROGRAM [ARG...]\n";
constexpr char HELP[] =
    "Shows the record stream of tapline read on standard input.\n"
    "  (no option)  one line per record; status 0 for a sound stream\n"
    "  --raw        the child's output as it arrives; then the child's status,\n"
    "               or 254 after an error record\n"
    "  --lines      the output a line at a time, each line of it as line \"TEXT\",\n"
    "               a line longer than 512 bytes in pieces as part \"TEXT\"\n"
    "  --run PROGRAM [ARG...]\n"
    "               start tapline for PROGRAM itself, relay standard input to it,\n"
    "               and end with its status, or 254 after an error record\n"
    "  --poll MS    with --run: tapline looks for output every MS milliseconds,\n"
    "               0 to 75; without it, or with 0, each block is sent as soon as\n"
    "               it is read; 75 is tapline's designed pace\n"
    "  --terminal   with --run: PROGRAM runs on a terminal the size of tapdump's\n"
    "               own (80x24 when standard output is none), its controlling one\n"
    "  --keep-cr    with --run: carriage returns arrive as PROGRAM wrote them,\n"
    "               not as spaces\n"
    "  --separate-errors\n"
    "               with --run: PROGRAM's standard error apart from its output,\n"
    "               on tapdump's standard error with --raw, else as stderr lines\n"
    "  --null-input with --run: PROGRAM reads /dev/null; tapdump's standard input\n"
    "               is left unread (not with --terminal)\n"
    "  --stop MS    with --run: ^C asks PROGRAM to end, and kills it after MS\n"
    "               milliseconds; a second ^C kills it at once\n"
    "  --wrapper WORDS\n"
    "               with --run: run tapline through the command WORDS (split at\n"
    "               spaces), as 'bwrap --ro-bind / / --dev /dev', each word after\n"
    "               it passed as it is; tapline is the one on the far side's PATH\n"
    "  --wrapper-shell WORDS\n"
    "               the same for a wrapper that hands the words after it to a\n"
    "               shell, as 'ssh -T host' does: each is quoted for that shell\n"
    "  --help       this text\n"
    "A broken stream is reported on standard error with status 2.\n";
