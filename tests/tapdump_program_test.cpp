// tapdump run end to end: hand-made streams in both modes, broken streams, its arguments,
// a failing standard output, output shown while the stream is still open, live tapline
// streams, non-blocking descriptors, and --run with its input, signals and statuses.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/fd_io.h"
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/process_harness.h"
#include "tests/tapclient_streams.h"

namespace {

// A whole small file such as one of /proc, or "" when it cannot be read.
std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> tapdump_argv(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{TAPDUMP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

program_run run_tapdump(const std::vector<std::string> &args, const std::string &input,
                        int out = -1)
{
    return run_with_input(tapdump_argv(args), input, out);
}

// A tapdump fed through a pipe the test holds; `wrapper`, when given, runs it.
live_program start_live_tapdump(const std::vector<std::string> &args,
                                const std::vector<std::string> &wrapper = {})
{
    std::vector<std::string> argv = wrapper;
    for (const std::string &arg : tapdump_argv(args))
        argv.push_back(arg);
    return start_live(argv);
}

const std::string USAGE =
    "usage: tapdump [--raw | --lines]\n"
    "       tapdump [--raw | --lines] [--poll MS] [--terminal] [--keep-cr] [--separate-errors]\n"
    "               [--null-input] [--stop MS] [--wrapper WORDS | --wrapper-shell WORDS]\n"
    "               --run PROGRAM [ARG...]\n";

struct mode_case : named_case {
    std::vector<std::string> args;
    std::string stream;
    std::string out;
    std::string err;
    int status;
};

void expect_run(const mode_case &c)
{
    program_run run = run_tapdump(c.args, c.stream);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

const std::string Z_BLOCK(512, 'z');

const mode_case LINE_CASES[] = {
    {"ChildWritesNothing",
     {},
     start_rec(0x0A0A, 777) + exit_rec(0x0A0A, 10),
     "start sender=2570 pid=777\nexit sender=2570 status=10\n",
     "",
     0},
    {"Outputs",
     {},
     start_rec(300, 301) + data_rec(300, "hi \n") + data_rec(300, "\t\"\\\x7f") +
         data_rec(300, Z_BLOCK) + exit_rec(300, 0),
     "start sender=300 pid=301\n"
     "output sender=300 count=4 \"hi \\n\"\n"
     "output sender=300 count=4 \"\\t\\\"\\\\\\x7f\"\n"
     "output sender=300 count=512 \"" +
         Z_BLOCK +
         "\"\n"
         "exit sender=300 status=0\n",
     "",
     0},
    {"FieldsWithTheTopBitSet",
     {},
     start_rec(-2, -3) + exit_rec(-2, -32768),
     "start sender=-2 pid=-3\nexit sender=-2 status=-32768\n",
     "",
     0},
    {"AnErrorRecordIsASoundStream",
     {},
     data_rec(9, SPAWN_FAILED),
     "error sender=9 \"tapline: spawn failed.\\n\"\n",
     "",
     0},
    // The records a tapline writes when asked: the id is kept, the wait status follows the
    // exit line, and the lines of the design stay as they were.
    {"StandardErrorStopsAndAJobProblem",
     {},
     start_rec(9, 10) + extended_rec(9, KIND_PROGRAM_ID, le32(70000)) +
         extended_rec(9, KIND_STDERR, "log\r\n") + extended_rec(9, KIND_STOPPED, le32(SIGTSTP)) +
         extended_rec(9, KIND_CONTINUED, "") +
         extended_rec(9, KIND_JOB_PROBLEM, "bad control record") +
         extended_rec(9, KIND_WAIT_STATUS, le32(SIGKILL)) + exit_rec(9, 128 + SIGKILL),
     "start sender=9 pid=10\n"
     "stderr sender=9 count=5 \"log\\r\\n\"\n"
     "stopped sender=9 signal=" +
         std::to_string(SIGTSTP) +
         "\n"
         "continued sender=9\n"
         "error sender=9 \"bad control record\"\n"
         "exit sender=9 status=137\n"
         "wait sender=9 signal=9 core=no\n",
     "",
     0},
    {"WaitStatusOfAnExit",
     {},
     start_rec(9, 10) + extended_rec(9, KIND_WAIT_STATUS, le32(130 << 8)) + exit_rec(9, 130),
     "start sender=9 pid=10\nexit sender=9 status=130\nwait sender=9 exited=130\n",
     "",
     0},
    {"WaitStatusOfACore",
     {},
     start_rec(9, 10) + extended_rec(9, KIND_WAIT_STATUS, le32(SIGSEGV | 0x80)) +
         exit_rec(9, 128 + SIGSEGV),
     "start sender=9 pid=10\nexit sender=9 status=139\nwait sender=9 signal=11 core=yes\n",
     "",
     0},
    {"WaitStatusNeitherExitNorSignal",
     {},
     start_rec(9, 10) + extended_rec(9, KIND_WAIT_STATUS, le32(0x137f)) + exit_rec(9, 0),
     "start sender=9 pid=10\nexit sender=9 status=0\nwait sender=9 status=4991\n",
     "",
     0},
};

using TapdumpLines = case_test<mode_case>;

TEST_P(TapdumpLines, OneLinePerRecord)
{
    expect_run(GetParam());
}

INSTANTIATE_CASES(Streams, TapdumpLines, LINE_CASES);

const std::string BINARY("\0\r\n\xff", 4);

const mode_case RAW_CASES[] = {
    {"ChildWritesNothing", {"--raw"}, start_rec(5, 6) + exit_rec(5, 0), "", "", 0},
    {"DataAsItStands",
     {"--raw"},
     start_rec(5, 6) + data_rec(5, "one ") + data_rec(5, BINARY) + exit_rec(5, 7),
     "one " + BINARY,
     "",
     7},
    {"StatusKeepsItsLow8Bits", {"--raw"}, start_rec(5, 6) + exit_rec(5, 0x0103), "", "", 3},
    {"StatusMinus1EndsAs255", {"--raw"}, start_rec(5, 6) + exit_rec(5, -1), "", "", 255},
    {"ErrorRecord", {"--raw"}, data_rec(5, SPAWN_FAILED), "", SPAWN_FAILED, 254},
    // Standard error and a job problem go to tapdump's own; the status is the exit record's.
    {"StandardErrorApart",
     {"--raw"},
     start_rec(5, 6) + data_rec(5, "out") + extended_rec(5, KIND_STDERR, "err") +
         extended_rec(5, KIND_JOB_PROBLEM, "problem") + extended_rec(5, KIND_STOPPED, le32(19)) +
         extended_rec(5, KIND_WAIT_STATUS, le32(9)) + exit_rec(5, 137),
     "out",
     "errproblem",
     137},
    {"ARepeatedRawIsRaw",
     {"--raw", "--raw"},
     start_rec(5, 6) + data_rec(5, "x") + exit_rec(5, 1),
     "x",
     "",
     1},
};

using TapdumpRaw = case_test<mode_case>;

TEST_P(TapdumpRaw, OutputAndTheChildsStatus)
{
    expect_run(GetParam());
}

INSTANTIATE_CASES(Streams, TapdumpRaw, RAW_CASES);

// Records that cut a 3-byte character and a CR LF, a line longer than a record, a last line
// without its line feed; and the same stream broken before its exit record.
const std::string LINES_STREAM = start_rec(5, 6) + data_rec(5, "one\xe2\x82") +
                                 data_rec(5, "\xac\r") + data_rec(5, "\ntwo\n") +
                                 data_rec(5, Z_BLOCK) + data_rec(5, "zz\nlast");
const std::string LINES_SHOWN = "start sender=5 pid=6\n"
                                "line \"one\\xe2\\x82\\xac\"\n"
                                "line \"two\"\n"
                                "part \"" +
                                Z_BLOCK +
                                "\"\n"
                                "line \"zz\"\n"
                                "line \"last\"\n";

const mode_case LINES_OPTION_CASES[] = {
    {"OutputAsLines",
     {"--lines"},
     LINES_STREAM + exit_rec(5, 9),
     LINES_SHOWN + "exit sender=5 status=9\n",
     "",
     0},
    {"TheUnfinishedLineBeforeAFault",
     {"--lines"},
     LINES_STREAM,
     LINES_SHOWN,
     "tapdump: malformed stream at byte " + std::to_string(LINES_STREAM.size()) +
         ": stream ends before its exit record\n",
     2},
    {"AnErrorRecordAsItIs",
     {"--lines"},
     data_rec(9, SPAWN_FAILED),
     "error sender=9 \"tapline: spawn failed.\\n\"\n",
     "",
     0},
    {"NotWithRaw",
     {"--lines", "--raw"},
     start_rec(5, 6) + exit_rec(5, 0),
     "",
     "tapdump: --lines with --raw\n" + USAGE,
     64},
};

using TapdumpLinesOption = case_test<mode_case>;

TEST_P(TapdumpLinesOption, EachLineOfTheOutputAsALine)
{
    expect_run(GetParam());
}

INSTANTIATE_CASES(Streams, TapdumpLinesOption, LINES_OPTION_CASES);

std::string malformed(int offset, const std::string &reason)
{
    return std::string("tapdump: malformed stream at byte ")
        .append(std::to_string(offset))
        .append(": ")
        .append(reason)
        .append("\n");
}

const std::string START = start_rec(5, 6);
const std::string SOUND = START + data_rec(5, "ab"); // 12 bytes

const mode_case BROKEN_CASES[] = {
    {"EmptyInput", {}, "", "", malformed(0, "stream is empty"), 2},
    {"EmptyInputRaw", {"--raw"}, "", "", malformed(0, "stream is empty"), 2},
    {"Count0",
     {},
     SOUND + raw_record(5, 0, ""),
     "start sender=5 pid=6\noutput sender=5 count=2 \"ab\"\n",
     malformed(12, "count 0"),
     2},
    {"Count0Raw", {"--raw"}, SOUND + raw_record(5, 0, ""), "ab", malformed(12, "count 0"), 2},
    {"SenderChanged",
     {},
     SOUND + exit_rec(4, 0),
     "start sender=5 pid=6\noutput sender=5 count=2 \"ab\"\n",
     malformed(12, "sender changed"),
     2},
    {"EndsBeforeTheExitRecord",
     {"--raw"},
     SOUND,
     "ab",
     malformed(12, "stream ends before its exit record"),
     2},
    {"EndsInsideARecord",
     {},
     SOUND + "\x05",
     "start sender=5 pid=6\noutput sender=5 count=2 \"ab\"\n",
     malformed(13, "stream ends inside a record"),
     2},
    {"ExitRecordFirst",
     {},
     exit_rec(5, 0),
     "",
     malformed(0, "first record is neither start nor error"),
     2},
    {"CountAbove512", {}, raw_record(5, 600, "x"), "", malformed(0, "count above 512"), 2},
    {"AfterTheExitRecordTheStatusIsNotTheChilds",
     {"--raw"},
     SOUND + exit_rec(5, 3) + "?",
     "ab",
     malformed(18, "record after the exit record"),
     2},
    {"AfterTheErrorRecord",
     {"--raw"},
     data_rec(5, SPAWN_FAILED) + START,
     "",
     SPAWN_FAILED + malformed(27, "record after the error record"),
     2},
};

using TapdumpBroken = case_test<mode_case>;

TEST_P(TapdumpBroken, WhatWasSoundThenTheFault)
{
    expect_run(GetParam());
}

INSTANTIATE_CASES(Streams, TapdumpBroken, BROKEN_CASES);

const std::string LONG_OPTION = "--" + std::string(600, 'x');

const std::string SHORT_STREAM = start_rec(5, 6) + exit_rec(5, 0);

const mode_case ARGUMENT_CASES[] = {
    {"UnknownOption",
     {"--bogus"},
     SHORT_STREAM,
     "",
     "tapdump: unknown option: --bogus\n" + USAGE,
     64},
    {"ShortOption", {"-r"}, SHORT_STREAM, "", "tapdump: unknown option: -r\n" + USAGE, 64},
    {"UnknownAfterRaw",
     {"--raw", "-x"},
     SHORT_STREAM,
     "",
     "tapdump: unknown option: -x\n" + USAGE,
     64},
    {"AnOperand",
     {"stream.bin"},
     SHORT_STREAM,
     "",
     "tapdump: unexpected argument: stream.bin\n" + USAGE,
     64},
    // Longer than any message buffer: named whole, and nothing read past its end.
    {"ALongOption",
     {LONG_OPTION},
     SHORT_STREAM,
     "",
     "tapdump: unknown option: " + LONG_OPTION + "\n" + USAGE,
     64},
    {"RunWithoutAProgram",
     {"--raw", "--run"},
     SHORT_STREAM,
     "",
     "tapdump: missing program after --run\n" + USAGE,
     64},
    {"PollAbove75",
     {"--poll", "76", "--run", "true"},
     SHORT_STREAM,
     "",
     "tapdump: --poll: " + PACE_ALLOWED_LINE + USAGE,
     64},
    {"PollNegative",
     {"--poll", "-1", "--run", "true"},
     SHORT_STREAM,
     "",
     "tapdump: --poll: " + PACE_ALLOWED_LINE + USAGE,
     64},
    {"PollNotAWholeNumber",
     {"--raw", "--poll", "5x", "--run", "true"},
     SHORT_STREAM,
     "",
     "tapdump: --poll: " + PACE_ALLOWED_LINE + USAGE,
     64},
    {"PollWithoutMilliseconds",
     {"--poll"},
     SHORT_STREAM,
     "",
     "tapdump: missing milliseconds after --poll\n" + USAGE,
     64},
    // Only a tapline that tapdump starts can be asked for a pace.
    {"PollWithoutRun",
     {"--poll", "0"},
     SHORT_STREAM,
     "",
     "tapdump: --poll without --run\n" + USAGE,
     64},
    {"SeparateErrorsWithoutRun",
     {"--separate-errors"},
     SHORT_STREAM,
     "",
     "tapdump: --separate-errors without --run\n" + USAGE,
     64},
    {"NullInputWithoutRun",
     {"--raw", "--null-input"},
     SHORT_STREAM,
     "",
     "tapdump: --null-input without --run\n" + USAGE,
     64},
    {"NullInputOnATerminal",
     {"--null-input", "--terminal", "--run", "true"},
     SHORT_STREAM,
     "",
     "tapdump: --null-input with --terminal\n" + USAGE,
     64},
    {"StopNotAWholeNumber",
     {"--stop", "-5", "--run", "true"},
     SHORT_STREAM,
     "",
     "tapdump: --stop: " + STOP_GRACE_ALLOWED + USAGE,
     64},
    {"StopWithoutMilliseconds",
     {"--stop"},
     SHORT_STREAM,
     "",
     "tapdump: missing milliseconds after --stop\n" + USAGE,
     64},
    {"StopWithoutRun",
     {"--stop", "100"},
     SHORT_STREAM,
     "",
     "tapdump: --stop without --run\n" + USAGE,
     64},
    {"WrapperWithoutRun",
     {"--wrapper", "ssh -T host"},
     SHORT_STREAM,
     "",
     "tapdump: --wrapper without --run\n" + USAGE,
     64},
    {"WrapperWithoutWords",
     {"--wrapper-shell"},
     SHORT_STREAM,
     "",
     "tapdump: missing words after --wrapper-shell\n" + USAGE,
     64},
    {"WrapperOfSpacesAlone",
     {"--wrapper", "   ", "--run", "true"},
     SHORT_STREAM,
     "",
     "tapdump: --wrapper: 1 to 64 words, split at spaces, are allowed\n" + USAGE,
     64},
};

using TapdumpArguments = case_test<mode_case>;

TEST_P(TapdumpArguments, UsageErrors)
{
    expect_run(GetParam());
}

INSTANTIATE_CASES(Streams, TapdumpArguments, ARGUMENT_CASES);

TEST(TapdumpHelp, UsageAndOptions)
{
    std::string stream = SHORT_STREAM;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--raw", "--help"}}) {
        program_run run = run_tapdump(args, stream);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.substr(0, USAGE.size()), USAGE);
        EXPECT_NE(run.out.find("--raw"), std::string::npos);
        EXPECT_NE(run.out.find("--run PROGRAM"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
}

// A full device fails every write: that must show in the status, never as success.
TEST(TapdumpWriteError, IsReportedNotPassedOff)
{
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_NE(full, -1);
    std::string stream = start_rec(5, 6) + data_rec(5, "lost") + exit_rec(5, 0);
    const std::string report = "tapdump: write error: No space left on device\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"--raw"},
          std::vector<std::string>{"--help"}, std::vector<std::string>{"--run", "echo", "lost"},
          std::vector<std::string>{"--raw", "--run", "echo", "lost"}}) {
        std::string trace = "tapdump";
        for (const std::string &arg : args)
            trace += " " + arg;
        SCOPED_TRACE(trace);
        program_run run = run_tapdump(args, stream, full);
        EXPECT_EQ(run.err, report);
        EXPECT_EQ(run.status, 74);
    }
    close(full);
}

// Each record shows while the stream is still open: the test reads what it expects before
// it sends the next record, so output held back fails it at the read's deadline.
TEST(TapdumpLive, RawOutputComesAsEachRecordArrives)
{
    live_program dump = start_live_tapdump({"--raw"});
    feed(&dump, start_rec(5, 6));
    for (const std::string &block :
         {std::string("first block\n"), std::string("second"), std::string("!")}) {
        feed(&dump, data_rec(5, block));
        EXPECT_EQ(read_exactly(&dump, block.size()), block);
    }
    feed(&dump, exit_rec(5, 9));
    program_run run = finish_live(&dump);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 9);
}

TEST(TapdumpLive, LinesComeAsEachRecordArrives)
{
    live_program dump = start_live_tapdump({});
    feed(&dump, start_rec(5, 6));
    std::string line = "start sender=5 pid=6\n";
    EXPECT_EQ(read_exactly(&dump, line.size()), line);
    feed(&dump, data_rec(5, "half"));
    line = "output sender=5 count=4 \"half\"\n";
    EXPECT_EQ(read_exactly(&dump, line.size()), line);
    // Half a record shows nothing yet; its other half completes it.
    std::string record = exit_rec(5, 1);
    feed(&dump, record.substr(0, 3));
    feed(&dump, record.substr(3));
    line = "exit sender=5 status=1\n";
    EXPECT_EQ(read_exactly(&dump, line.size()), line);
    program_run run = finish_live(&dump);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// tapline running `child` (a shell script) piped into tapdump with `mode`, under sh.
program_run tapline_into_tapdump(const std::string &child, const std::string &mode)
{
    const std::string pipeline = "\"$1\" x sh -c \"$3\" 2>/dev/null </dev/null | \"$2\" $4";
    return run_with_input({"sh", "-c", pipeline, "sh", TAPLINE_PATH, TAPDUMP_PATH, child, mode},
                          "");
}

program_run tapline_failing_into_tapdump(const std::string &mode)
{
    const std::string pipeline = "\"$1\" x /nonexistent/program 2>/dev/null | \"$2\" $3";
    return run_with_input({"sh", "-c", pipeline, "sh", TAPLINE_PATH, TAPDUMP_PATH, mode}, "");
}

// Undoes the quoting of one line's TEXT.
std::string unquote(const std::string &text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'x') {
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
    }
    return bytes;
}

const std::string LIVE_CHILD = "printf 'one\\r\\n\\ttab \"q\" \\\\ \\001\\n'; seq 1 700; exit 5";

std::string live_child_output()
{
    std::string expected = "one \n\ttab \"q\" \\ \x01\n";
    for (int i = 1; i <= 700; ++i)
        expected += std::to_string(i) + "\n";
    return expected;
}

TEST(TapdumpOverTapline, RawShowsTheChildsOutputAndStatus)
{
    program_run run = tapline_into_tapdump(LIVE_CHILD, "--raw");
    EXPECT_EQ(run.out, live_child_output());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 5);
}

TEST(TapdumpOverTapline, LinesShowTheWholeStream)
{
    program_run run = tapline_into_tapdump(LIVE_CHILD, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);

    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    std::string sender = lines.front().substr(0, lines.front().find(' ', 6));
    sender = sender.substr(sender.find("sender="));
    EXPECT_EQ(lines.front().rfind("start " + sender + " pid=", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back(), "exit " + sender + " status=5");

    std::string output;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string &line = lines[i];
        std::string prefix = "output " + sender + " count=";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        size_t quote = line.find(' ', prefix.size());
        ASSERT_EQ(line[quote + 1], '"');
        ASSERT_EQ(line.back(), '"');
        std::string data = unquote(line.substr(quote + 2, line.size() - quote - 3));
        EXPECT_EQ(std::to_string(data.size()), line.substr(prefix.size(), quote - prefix.size()));
        output += data;
    }
    EXPECT_EQ(output, live_child_output());
}

TEST(TapdumpOverTapline, AChildThatCannotStart)
{
    program_run raw = tapline_failing_into_tapdump("--raw");
    EXPECT_EQ(raw.out, "");
    EXPECT_EQ(raw.err, SPAWN_FAILED);
    EXPECT_EQ(raw.status, 254);

    program_run lines = tapline_failing_into_tapdump("");
    EXPECT_EQ(lines.err, "");
    EXPECT_EQ(lines.status, 0);
    EXPECT_EQ(lines.out.rfind("error sender=", 0), 0u) << lines.out;
    EXPECT_NE(lines.out.find(" \"tapline: spawn failed.\\n\"\n"), std::string::npos) << lines.out;
}

// The lines of a live stream with every sender and process id as S and P, and whether all
// the senders were one.
std::string with_ids_masked(const std::string &lines, bool *one_sender)
{
    const std::regex sender("sender=(-?[0-9]+)");
    std::set<std::string> senders;
    for (auto it = std::sregex_iterator(lines.begin(), lines.end(), sender);
         it != std::sregex_iterator(); ++it)
        senders.insert((*it)[1]);
    *one_sender = senders.size() <= 1;
    std::string masked = std::regex_replace(lines, sender, "sender=S");
    return std::regex_replace(masked, std::regex("pid=-?[0-9]+"), "pid=P");
}

const std::string ANSWER_ONE_LINE = "read line; echo \"got $line\"; exit 3";
// What tapline says under its message for a program that is not there.
const std::string NOT_FOUND_REASON = "tapline: /nonexistent/program: No such file or directory\n";

struct run_case : named_case {
    std::vector<std::string> args;
    std::string input;
    std::string out; // senders and process ids masked as S and P
    std::string err;
    int status;
};

const run_case RUN_CASES[] = {
    {"ConversationAsLines",
     {"--run", "sh", "-c", ANSWER_ONE_LINE},
     "hello\n",
     "start sender=S pid=P\noutput sender=S count=10 \"got hello\\n\"\nexit sender=S status=3\n"
     "wait sender=S exited=3\n",
     "",
     3},
    {"ConversationRaw",
     {"--raw", "--run", "sh", "-c", ANSWER_ONE_LINE},
     "hello\n",
     "got hello\n",
     "",
     3},
    {"ConversationAtNoFixedPace",
     {"--raw", "--poll", "0", "--run", "sh", "-c", ANSWER_ONE_LINE},
     "hello\n",
     "got hello\n",
     "",
     3},
    {"ConversationAtTheDesignedPace",
     {"--poll", "75", "--run", "sh", "-c", ANSWER_ONE_LINE},
     "hello\n",
     "start sender=S pid=P\noutput sender=S count=10 \"got hello\\n\"\nexit sender=S status=3\n"
     "wait sender=S exited=3\n",
     "",
     3},
    // More than a pipe holds, to a child that reads nothing for a second.
    {"InputBeyondAPipesRoom",
     {"--raw", "--run", "sh", "-c", "sleep 1; wc -c"},
     std::string(300000, 'i'),
     "300000\n",
     "",
     0},
    // What follows the program is its own, options of tapdump's included.
    {"ArgumentsAsGiven",
     {"--raw", "--run", "printf", "%s|", "a b", "--raw", ""},
     "",
     "a b|--raw||",
     "",
     0},
    {"StatusPassedThrough", {"--raw", "--run", "sh", "-c", "exit 200"}, "", "", "", 200},
    {"StatusOfAChildEndedBySignal",
     {"--raw", "--run", "sh", "-c", "kill -TERM $$"},
     "",
     "",
     "",
     128 + SIGTERM},
    {"CarriageReturnsKept",
     {"--raw", "--keep-cr", "--run", "printf", "x\\ry\\n"},
     "",
     "x\ry\n",
     "",
     0},
    // The end of tapdump's input ends the program's, after a partial line too.
    {"OnATerminal",
     {"--raw", "--terminal", "--run", "sh", "-c", "[ -t 0 ] && [ -t 1 ] && echo terminal; cat"},
     "one\ntwo",
     "terminal\none\ntwo",
     "",
     0},
    {"OutputAsLines",
     {"--lines", "--keep-cr", "--run", "printf", "a\\r\\nb\\n\\nc"},
     "",
     "start sender=S pid=P\nline \"a\"\nline \"b\"\nline \"\"\nline \"c\"\nexit sender=S status=0\n"
     "wait sender=S exited=0\n",
     "",
     0},
    // The program reads end of file at once, and tapdump's own input stays unread.
    {"NullInput",
     {"--raw", "--null-input", "--run", "sh", "-c", "cat; echo done"},
     "not for the program\n",
     "done\n",
     "",
     0},
    // Standard error apart: as it stands on tapdump's own with --raw, a line of its own kind
    // otherwise.
    {"SeparateErrorsRaw",
     {"--raw", "--separate-errors", "--run", "sh", "-c", "echo out; echo err >&2"},
     "",
     "out\n",
     "err\n",
     0},
    {"SeparateErrorsAsLines",
     {"--separate-errors", "--run", "sh", "-c", "echo err >&2; exit 3"},
     "",
     "start sender=S pid=P\nstderr sender=S count=4 \"err\\n\"\nexit sender=S status=3\n"
     "wait sender=S exited=3\n",
     "",
     3},
    // The wait line tells a signal from the status the exit line carries.
    {"WaitLineOfASignal",
     {"--run", "sh", "-c", "kill -TERM $$"},
     "",
     "start sender=S pid=P\nexit sender=S status=143\nwait sender=S signal=15 core=no\n",
     "",
     143},
    {"ProgramThatCannotStartRaw",
     {"--raw", "--run", "/nonexistent/program"},
     "",
     "",
     SPAWN_FAILED + NOT_FOUND_REASON,
     254},
    {"ProgramThatCannotStartAsLines",
     {"--run", "/nonexistent/program"},
     "",
     "error sender=S \"tapline: spawn failed.\\n\"\n",
     NOT_FOUND_REASON,
     254},
};

using TapdumpRun = case_test<run_case>;

TEST_P(TapdumpRun, RelaysInputAndEndsWithTheChildsStatus)
{
    const run_case &c = GetParam();
    program_run run = run_tapdump(c.args, c.input);
    bool one_sender = false;
    EXPECT_EQ(with_ids_masked(run.out, &one_sender), c.out);
    EXPECT_TRUE(one_sender) << run.out;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_CASES(Programs, TapdumpRun, RUN_CASES);

// The pace travels to tapline in its environment, and no further: the program gets tapdump's
// environment as it was.
TEST(TapdumpRunPoll, ReachesTaplineAloneNotTheProgram)
{
    program_run run = run_with_input({"env", "TAPDUMP_TEST_MARK=kept", TAPDUMP_PATH, "--raw",
                                      "--poll", "0", "--run", "env", "-0"},
                                     "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string nul(1, '\0');
    std::string entries = nul + run.out;
    EXPECT_NE(entries.find(nul + "TAPDUMP_TEST_MARK=kept" + nul), std::string::npos) << run.out;
    EXPECT_EQ(entries.find(nul + "TAPLINE_POLL_MS="), std::string::npos) << run.out;
}

// The pace tapline, the program's parent, was started with: the library's unless --poll asks
// for another, whatever tapdump was started with.
struct pace_case : named_case {
    std::vector<std::string> before; // what comes before tapdump's own arguments
    std::vector<std::string> poll;   // --poll and its value, or nothing
    const char *pace;
};

const pace_case PACE_CASES[] = {
    {"NoFixedPaceByDefault", {}, {}, "TAPLINE_POLL_MS=0\n"},
    {"DesignedPaceWhenAsked", {}, {"--poll", "75"}, "TAPLINE_POLL_MS=75\n"},
    {"AnyPaceAskedFor", {}, {"--poll", "7"}, "TAPLINE_POLL_MS=7\n"},
    {"DefaultOverTapdumpsOwn", {"env", "TAPLINE_POLL_MS=75"}, {}, "TAPLINE_POLL_MS=0\n"},
};

using TapdumpRunPace = case_test<pace_case>;

TEST_P(TapdumpRunPace, ReachesTapline)
{
    const pace_case &c = GetParam();
    std::vector<std::string> args = c.before;
    args.push_back(TAPDUMP_PATH);
    args.push_back("--raw");
    args.insert(args.end(), c.poll.begin(), c.poll.end());
    for (const char *arg :
         {"--run", "sh", "-c", "tr '\\0' '\\n' </proc/$PPID/environ | grep '^TAPLINE_POLL_MS='"})
        args.push_back(arg);
    program_run dumped = run_with_input(args, "");
    EXPECT_EQ(dumped.out, c.pace);
    EXPECT_EQ(dumped.status, 0) << dumped.err;
}

INSTANTIATE_CASES(Paces, TapdumpRunPace, PACE_CASES);

// Copied where no tapline lies beside it, tapdump turns to the installed one; with none
// installed, it says so.
TEST(TapdumpRunTapline, WithoutATaplineBesideItTheInstalledOne)
{
    if (access(INSTALLED_TAPLINE, F_OK) == 0)
        GTEST_SKIP() << INSTALLED_TAPLINE << " is installed: nothing tells it from the built one";
    char folder[] = "/tmp/tapdump_alone_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string copy = std::string(folder) + "/tapdump";
    program_run copied = run_with_input({"cp", TAPDUMP_PATH, copy}, "");
    ASSERT_EQ(copied.status, 0) << copied.err;
    program_run run = run_with_input({copy, "--raw", "--run", "true"}, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tapdump: cannot start tapline: No such file or directory\n");
    EXPECT_EQ(run.status, 254);
    unlink(copy.c_str());
    rmdir(folder);
}

struct refused_clone_case : named_case {
    std::string call; // the system call refused, the first time each process makes it
    std::string error;
};

// Older kernels lack clone3(2) and some sandboxes refuse it; some would refuse a start that
// shares the editor's memory. A start falls back to what the kernel allows, and the run is as
// it would have been. Only a copying start makes clone3, so the shared one is refused too.
const refused_clone_case REFUSED_CLONE_CASES[] = {
    {"Clone3Missing", "clone3", "ENOSYS"},
    {"Clone3Forbidden", "clone3", "EPERM"},
    {"SharedStartForbidden", "clone", "EPERM"},
};

using TapdumpRefusedClone = case_test<refused_clone_case>;

TEST_P(TapdumpRefusedClone, TheRunIsAsItWouldHaveBeen)
{
#ifdef MERN_SANITIZED
    GTEST_SKIP() << "the sanitizer runtimes start threads of their own";
#endif
    if (!strace_can_trace())
        GTEST_SKIP() << "strace cannot trace here";
    const refused_clone_case &refused = GetParam();
    std::vector<std::string> options = {"-e", "trace=clone,clone3", "-e",
                                        "inject=" + refused.call + ":error=" + refused.error +
                                            ":when=1"};
    if (refused.call != "clone")
        options.insert(options.end(), {"-e", "inject=clone:error=EPERM:when=1"});
    syscall_trace trace = start_trace(options);
    std::vector<std::string> argv = trace.wrapper;
    argv.insert(argv.end(), {TAPDUMP_PATH, "--raw", "--run", "sh", "-c", "echo hi; exit 3"});
    program_run run = run_with_input(argv, "");
    std::string seen = take_trace(&trace);
    std::regex refusal(" " + refused.call + "\\(.*\\(INJECTED\\)");
    EXPECT_TRUE(std::regex_search(seen, refusal)) << seen;
    EXPECT_EQ(run.out, "hi\n");
    EXPECT_EQ(run.status, 3) << run.err;
}

INSTANTIATE_CASES(Starts, TapdumpRefusedClone, REFUSED_CLONE_CASES);

// Each line typed reaches the child as it comes, and its answer shows before the next: the
// test waits for every answer before it types the next line, so input held back fails it.
TEST(TapdumpRunLive, InputReachesTheChildLineByLine)
{
    live_program dump = start_live_tapdump(
        {"--raw", "--run", "sh", "-c", "while read line; do echo \"got $line\"; done; exit 6"});
    for (const std::string &line : {std::string("one"), std::string("two"), std::string("three")}) {
        feed(&dump, line + "\n");
        std::string answer = "got " + line + "\n";
        EXPECT_EQ(read_exactly(&dump, answer.size()), answer);
    }
    program_run run = finish_live(&dump);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 6);
}

// tapdump's standard output, for a program it runs on a terminal of its own.
struct window_case : named_case {
    bool terminal; // a terminal of the test's, raw, else a pipe
    int columns;   // the window the test sets on it
    int rows;
    std::string shown; // by `stty size` in the program
};

const window_case WINDOW_CASES[] = {
    {"ATerminalWithAWindow", true, 123, 45, "45 123\n"},
    {"ATerminalWithoutAWindow", true, 0, 0, "24 80\n"},
    {"APipe", false, 0, 0, "24 80\n"},
};

// A tapdump whose standard output is the other side of `terminal` (raw, so that what it
// writes arrives unchanged, and with the window asked for), or a pipe without one.
live_program start_tapdump_on(const window_case &c, terminal_pair *terminal,
                              const std::vector<std::string> &args)
{
    fd_pair out = make_pipe();
    if (c.terminal) {
        close(out.read);
        close(out.write);
        *terminal = open_test_terminal();
        out = {terminal->master, open(terminal->slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
        EXPECT_NE(out.write, -1) << std::strerror(errno);
        termios modes{};
        tcgetattr(out.write, &modes);
        cfmakeraw(&modes);
        tcsetattr(out.write, TCSANOW, &modes);
        winsize size{};
        size.ws_col = static_cast<unsigned short>(c.columns);
        size.ws_row = static_cast<unsigned short>(c.rows);
        EXPECT_EQ(ioctl(terminal->master, TIOCSWINSZ, &size), 0);
    }
    live_program dump;
    start_live(&dump, tapdump_argv(args), make_pipe(), out, make_pipe());
    return dump;
}

using TapdumpRunTerminal = case_test<window_case>;

TEST_P(TapdumpRunTerminal, TakesItsSizeFromTapdumpsStandardOutput)
{
    terminal_pair terminal;
    live_program dump =
        start_tapdump_on(GetParam(), &terminal, {"--raw", "--terminal", "--run", "stty", "size"});
    program_run run = finish_live(&dump);
    EXPECT_EQ(run.out, GetParam().shown);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_CASES(Outputs, TapdumpRunTerminal, WINDOW_CASES);

// SIGWINCH, which the kernel sends when tapdump's window changes, resizes the program's.
TEST(TapdumpRunTerminal, FollowsTapdumpsWindow)
{
    terminal_pair terminal;
    live_program dump =
        start_tapdump_on(WINDOW_CASES[0], &terminal,
                         {"--raw", "--terminal", "--run", "sh", "-c",
                          "trap 'stty size; exit 0' WINCH; echo ready; while :; do sleep 1; done"});
    ASSERT_TRUE(read_until(&dump, "ready\n"));
    winsize size{};
    size.ws_col = 60;
    size.ws_row = 20;
    EXPECT_EQ(ioctl(dump.out, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(kill(dump.pid, SIGWINCH), 0);
    program_run run = finish_live(&dump);
    EXPECT_EQ(run.out, "ready\n20 60\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

struct signal_case : named_case {
    int signal_number;
    bool queued; // sent with sigqueue(3) rather than kill(2)
};

const signal_case SIGNAL_CASES[] = {
    {"Interrupt", SIGINT, false},
    {"Terminate", SIGTERM, false},
    {"HangUp", SIGHUP, false},
    {"QueuedInterrupt", SIGINT, true},
};

using TapdumpRunSignals = case_test<signal_case>;

// A signal tapdump receives goes on to the child, which ends by it; tapdump reports the
// child's status from its exit record.
TEST_P(TapdumpRunSignals, ReachTheChild)
{
    int signal_number = GetParam().signal_number;
    live_program dump =
        start_live_tapdump({"--raw", "--run", "sh", "-c", "echo ready; exec sleep 30"});
    EXPECT_EQ(read_exactly(&dump, 6), "ready\n");
    if (GetParam().queued)
        EXPECT_EQ(sigqueue(dump.pid, signal_number, sigval{0}), 0);
    else
        EXPECT_EQ(kill(dump.pid, signal_number), 0);
    program_run run = finish_live(&dump);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 128 + signal_number);
}

INSTANTIATE_CASES(Passed, TapdumpRunSignals, SIGNAL_CASES);

struct stop_case : named_case {
    const char *grace_ms;
    const char *command; // for sh -c: prints "ready", and "term" once it has taken a SIGTERM
    bool second;         // a second ^C follows once the job has taken the first's SIGTERM
    int status;
};

const stop_case STOP_CASES[] = {
    {"AsksTheJobToEnd", "600000", "echo ready; exec sleep 300", false, 128 + SIGTERM},
    {"KillsADeafJobAtTheGrace", "50", "trap '' TERM; echo ready; while :; do sleep 1; done", false,
     128 + SIGKILL},
    {"ASecondInterruptKills", "600000",
     "trap 'echo term' TERM; echo ready; while :; do sleep 1; done", true, 128 + SIGKILL},
};

using TapdumpRunStop = case_test<stop_case>;

// With --stop, ^C stops the job rather than interrupting it, and tapdump ends with the status
// the job ended with: its own, or the kill's.
TEST_P(TapdumpRunStop, InterruptStopsTheJob)
{
    const stop_case &stop = GetParam();
    live_program dump =
        start_live_tapdump({"--raw", "--stop", stop.grace_ms, "--run", "sh", "-c", stop.command});
    EXPECT_TRUE(read_until(&dump, "ready\n"));
    EXPECT_EQ(kill(dump.pid, SIGINT), 0);
    if (stop.second) {
        EXPECT_TRUE(read_until(&dump, "term\n"));
        EXPECT_EQ(kill(dump.pid, SIGINT), 0);
    }
    program_run run = finish_live(&dump);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, stop.status);
}

INSTANTIATE_CASES(Graces, TapdumpRunStop, STOP_CASES);

// tapdump started from a shell with `signal_number` ignored, as nohup or a background job
// starts it: that signal sent to tapdump alone is not passed on, and the child runs to its end.
using TapdumpRunIgnoredSignals = case_test<signal_case>;

TEST_P(TapdumpRunIgnoredSignals, StayIgnored)
{
    int signal_number = GetParam().signal_number;
    const std::string ignoring =
        "trap '' " + std::to_string(signal_number) + "; exec \"$0\" \"$@\"";
    live_program dump = start_live_tapdump(
        {"--raw", "--run", "sh", "-c", "echo ready; sleep 1; echo done"}, {"sh", "-c", ignoring});
    EXPECT_EQ(read_exactly(&dump, 6), "ready\n");
    EXPECT_EQ(kill(dump.pid, signal_number), 0);
    program_run run = finish_live(&dump);
    EXPECT_EQ(run.out, "done\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

const signal_case IGNORED_CASES[] = {
    {"Interrupt", SIGINT, false},
    {"Terminate", SIGTERM, false},
    {"HangUp", SIGHUP, false},
};

INSTANTIATE_CASES(Started, TapdumpRunIgnoredSignals, IGNORED_CASES);

// Whether process `pid` has ended: gone, or a zombie not yet reaped.
bool has_ended(pid_t pid)
{
    std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.compare(name_end, 3, ") Z") == 0;
}

constexpr int PAGE_BYTES = 4096;
constexpr int STALL_CHECK_MS = 500;

// SIGTERM acts at once even while tapdump waits for room on its standard output: the child
// ends while nobody reads that output; read at last, it shows the child's status.
TEST(TapdumpRunStalled, TerminateActsWhileTheOutputIsFull)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer's runtime holds a signal back until a blocked write returns";
#endif
    live_program dump = start_live_tapdump({"--raw", "--run", "sh", "-c", "echo $$; exec yes"});
    // One page of room fills within a few of the relay's blocks, even on a slow machine.
    ASSERT_NE(fcntl(dump.out, F_SETPIPE_SZ, PAGE_BYTES), -1) << std::strerror(errno);
    std::string first_line;
    while (first_line.empty() || first_line.back() != '\n') {
        std::string got = read_exactly(&dump, 1);
        ASSERT_EQ(got.size(), 1u) << first_line;
        first_line += got;
    }
    pid_t child = std::stoi(first_line);
    // Stalled: the relay sends a block every 75 ms, so a count unchanged for half a second
    // means tapdump waits for room.
    test_deadline fill_deadline;
    int queued = 0, before = -1;
    while ((queued == 0 || queued != before) && !fill_deadline.passed()) {
        before = queued;
        sleep_ms(STALL_CHECK_MS);
        ioctl(dump.out, FIONREAD, &queued);
    }
    ASSERT_TRUE(queued > 0 && queued == before) << "tapdump's output never filled";
    test_deadline deadline;
    EXPECT_FALSE(has_ended(child));
    EXPECT_EQ(kill(dump.pid, SIGTERM), 0);
    while (!has_ended(child) && !deadline.passed())
        sleep_ms(10);
    EXPECT_TRUE(has_ended(child)) << "the child outlived SIGTERM to tapdump by " << deadline.seconds
                                  << " s";
    kill(child, SIGKILL);
    program_run run = finish_live(&dump);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 128 + SIGTERM);
}

struct closed_case : named_case {
    int closed; // the standard descriptor tapdump starts without
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int status;
};

const closed_case CLOSED_CASES[] = {
    // The child's input is closed at once, so cat ends.
    {"InputRun", 0, {"--raw", "--run", "cat"}, "", "", "", 0},
    {"InputLines", 0, {}, "", "", malformed(0, "stream is empty"), 2},
    {"OutputRun", 1, {"--raw", "--run", "echo", "lost"}, "", "", "", 0},
    {"OutputLines", 1, {}, SHORT_STREAM, "", "", 0},
    {"ErrorRun", 2, {"--raw", "--run", "/nonexistent/program"}, "", "", "", 254},
};

using TapdumpClosedDescriptors = case_test<closed_case>;

// A closed standard descriptor reads as an empty input or takes output away, as /dev/null
// would, in every mode; no descriptor tapdump opens takes its place.
TEST_P(TapdumpClosedDescriptors, ReadAsNothingAndWriteToNowhere)
{
    const closed_case &c = GetParam();
    std::vector<std::string> argv = {
        "sh", "-c", "exec \"$0\" \"$@\" " + std::to_string(c.closed) + "<&-", TAPDUMP_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    program_run run = run_with_input(argv, c.input);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_CASES(Closed, TapdumpClosedDescriptors, CLOSED_CASES);

const std::string A_BLOCK(512, 'a');

// 300 full records: more than a pipe holds, as lines and as raw output alike.
std::string long_stream()
{
    std::string stream = start_rec(5, 6);
    for (int i = 0; i < 300; ++i)
        stream += data_rec(5, A_BLOCK);
    return stream + exit_rec(5, 9);
}

std::string long_stream_lines()
{
    std::string lines = "start sender=5 pid=6\n";
    for (int i = 0; i < 300; ++i)
        lines += "output sender=5 count=512 \"" + A_BLOCK + "\"\n";
    return lines + "exit sender=5 status=9\n";
}

// Fed in small pieces with pauses, and read only after a while, in small pieces with pauses,
// so that tapdump finds its input empty and its output full.
constexpr std::size_t SLOW_PIECE = 4096;
constexpr int FEED_PAUSE_MS = 10;
constexpr int READ_DELAY_MS = 500;
constexpr int READ_PAUSE_MS = 2;

struct nonblocking_case : named_case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
};

const nonblocking_case NONBLOCKING_CASES[] = {
    {"Lines", {}, long_stream(), long_stream_lines(), 0},
    {"Raw", {"--raw"}, long_stream(), std::string(300 * 512, 'a'), 9},
    {"Run", {"--raw", "--run", "wc", "-c"}, std::string(100000, 'i'), "100000\n", 0},
};

using TapdumpNonBlocking = case_test<nonblocking_case>;

// An event loop's parent hands over non-blocking descriptors: an empty input or a full output
// is waited out, never taken for an error.
TEST_P(TapdumpNonBlocking, GivesWhatBlockingDescriptorsGive)
{
    const nonblocking_case &c = GetParam();
    slow_pipes pipes;
    pipes.chunk = SLOW_PIECE;
    pipes.feed_pause_ms = FEED_PAUSE_MS;
    pipes.read_pause_ms = READ_PAUSE_MS;
    pipes.read_delay_ms = READ_DELAY_MS;
    program_run run = run_program_slowly(tapdump_argv(c.args), c.input, pipes);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.size(), c.out.size());
    EXPECT_TRUE(run.out == c.out);
    EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_CASES(Descriptors, TapdumpNonBlocking, NONBLOCKING_CASES);

} // namespace
