// tapdump run end to end: hand-made streams in both modes, broken streams, its arguments,
// a failing standard output, output shown while the stream is still open, and live tapline
// streams.
#include "tapdump_run.h"
#include "tapdump_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string SPAWN_FAILED = "tapline: spawn failed.\n";
const std::string USAGE = "usage: tapdump [--raw]\n";

struct mode_case {
    const char *name;
    std::vector<std::string> args;
    std::string stream;
    std::string out;
    std::string err;
    int status;
};

void expect_run(const mode_case &c)
{
    SCOPED_TRACE(c.name);
    program_run run = run_tapdump(c.args, c.stream);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

TEST(TapdumpLines, OneLinePerRecord)
{
    std::string block(512, 'z');
    std::vector<mode_case> cases = {
        {"child writes nothing", {}, start_rec(0x0A0A, 777) + exit_rec(0x0A0A, 10),
         "start sender=2570 pid=777\nexit sender=2570 status=10\n", "", 0},
        {"outputs", {}, start_rec(300, 301) + data_rec(300, "hi \n") + data_rec(300, "\t\"\\\x7f") +
             data_rec(300, block) + exit_rec(300, 0),
         "start sender=300 pid=301\n"
         "output sender=300 count=4 \"hi \\n\"\n"
         "output sender=300 count=4 \"\\t\\\"\\\\\\x7f\"\n"
         "output sender=300 count=512 \"" + block + "\"\n"
         "exit sender=300 status=0\n", "", 0},
        {"fields with the top bit set", {}, start_rec(-2, -3) + exit_rec(-2, -32768),
         "start sender=-2 pid=-3\nexit sender=-2 status=-32768\n", "", 0},
        {"an error record is a sound stream", {}, data_rec(9, SPAWN_FAILED),
         "error sender=9 \"tapline: spawn failed.\\n\"\n", "", 0},
    };
    for (const mode_case &c : cases)
        expect_run(c);
}

TEST(TapdumpRaw, OutputAndTheChildsStatus)
{
    std::string binary("\0\r\n\xff", 4);
    std::vector<mode_case> cases = {
        {"child writes nothing", {"--raw"}, start_rec(5, 6) + exit_rec(5, 0), "", "", 0},
        {"data as it stands", {"--raw"},
         start_rec(5, 6) + data_rec(5, "one ") + data_rec(5, binary) + exit_rec(5, 7),
         "one " + binary, "", 7},
        {"status keeps its low 8 bits", {"--raw"}, start_rec(5, 6) + exit_rec(5, 0x0103), "", "", 3},
        {"status -1 ends as 255", {"--raw"}, start_rec(5, 6) + exit_rec(5, -1), "", "", 255},
        {"error record", {"--raw"}, data_rec(5, SPAWN_FAILED), "", SPAWN_FAILED, 254},
        {"a repeated --raw is --raw", {"--raw", "--raw"}, start_rec(5, 6) + data_rec(5, "x") +
             exit_rec(5, 1), "x", "", 1},
    };
    for (const mode_case &c : cases)
        expect_run(c);
}

std::string malformed(int offset, const std::string &reason)
{
    return std::string("tapdump: malformed stream at byte ").append(std::to_string(offset)).append(": ").append(reason).append("\n");
}

TEST(TapdumpBroken, WhatWasSoundThenTheFault)
{
    std::string start = start_rec(5, 6);
    std::string sound = start + data_rec(5, "ab");   // 12 bytes
    std::vector<mode_case> cases = {
        {"empty input", {}, "", "", malformed(0, "stream is empty"), 2},
        {"empty input, raw", {"--raw"}, "", "", malformed(0, "stream is empty"), 2},
        {"count 0", {}, sound + raw_record(5, 0, ""),
         "start sender=5 pid=6\noutput sender=5 count=2 \"ab\"\n", malformed(12, "count 0"), 2},
        {"count 0, raw", {"--raw"}, sound + raw_record(5, 0, ""), "ab", malformed(12, "count 0"), 2},
        {"sender changed", {}, sound + exit_rec(4, 0),
         "start sender=5 pid=6\noutput sender=5 count=2 \"ab\"\n", malformed(12, "sender changed"), 2},
        {"ends before the exit record", {"--raw"}, sound, "ab",
         malformed(12, "stream ends before its exit record"), 2},
        {"ends inside a record", {}, sound + "\x05", "start sender=5 pid=6\noutput sender=5 count=2 \"ab\"\n",
         malformed(13, "stream ends inside a record"), 2},
        {"exit record first", {}, exit_rec(5, 0), "",
         malformed(0, "first record is neither start nor error"), 2},
        {"count above 512", {}, raw_record(5, 600, "x"), "", malformed(0, "count above 512"), 2},
        {"after the exit record the status is not the child's", {"--raw"},
         sound + exit_rec(5, 3) + "?", "ab", malformed(18, "record after the exit record"), 2},
        {"after the error record", {"--raw"}, data_rec(5, SPAWN_FAILED) + start,
         "", SPAWN_FAILED + malformed(27, "record after the error record"), 2},
    };
    for (const mode_case &c : cases)
        expect_run(c);
}

const std::string LONG_OPTION = "--" + std::string(600, 'x');

TEST(TapdumpArguments, UsageAndHelp)
{
    std::string stream = start_rec(5, 6) + exit_rec(5, 0);
    std::vector<mode_case> cases = {
        {"unknown option", {"--bogus"}, stream, "", "tapdump: unknown option: --bogus\n" + USAGE, 64},
        {"short option", {"-r"}, stream, "", "tapdump: unknown option: -r\n" + USAGE, 64},
        {"unknown after --raw", {"--raw", "-x"}, stream, "", "tapdump: unknown option: -x\n" + USAGE, 64},
        {"an operand", {"stream.bin"}, stream, "",
         "tapdump: unexpected argument: stream.bin\n" + USAGE, 64},
        // Longer than any message buffer: named whole, and nothing read past its end.
        {"a long option", {LONG_OPTION}, stream, "",
         "tapdump: unknown option: " + LONG_OPTION + "\n" + USAGE, 64},
    };
    for (const mode_case &c : cases)
        expect_run(c);

    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"},
                                                 std::vector<std::string>{"--raw", "--help"}}) {
        program_run run = run_tapdump(args, stream);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.substr(0, USAGE.size()), USAGE);
        EXPECT_NE(run.out.find("--raw"), std::string::npos);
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
          std::vector<std::string>{"--help"}}) {
        SCOPED_TRACE(args.empty() ? "lines" : args[0]);
        program_run run = run_tapdump(args, stream, full);
        EXPECT_EQ(run.err, report);
        EXPECT_EQ(run.status, 74);
    }
    close(full);
}

// Each record shows while the stream is still open: the test reads what it expects before
// it sends the next record, and would wait for ever on output held back.
TEST(TapdumpLive, RawOutputComesAsEachRecordArrives)
{
    live_dump dump = start_live_tapdump({"--raw"});
    feed(dump, start_rec(5, 6));
    for (const std::string &block : {std::string("first block\n"), std::string("second"), std::string("!")}) {
        feed(dump, data_rec(5, block));
        EXPECT_EQ(read_exactly(dump, block.size()), block);
    }
    feed(dump, exit_rec(5, 9));
    program_run run = finish_live(dump);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 9);
}

TEST(TapdumpLive, LinesComeAsEachRecordArrives)
{
    live_dump dump = start_live_tapdump({});
    feed(dump, start_rec(5, 6));
    std::string line = "start sender=5 pid=6\n";
    EXPECT_EQ(read_exactly(dump, line.size()), line);
    feed(dump, data_rec(5, "half"));
    line = "output sender=5 count=4 \"half\"\n";
    EXPECT_EQ(read_exactly(dump, line.size()), line);
    // Half a record shows nothing yet; its other half completes it.
    std::string record = exit_rec(5, 1);
    feed(dump, record.substr(0, 3));
    feed(dump, record.substr(3));
    line = "exit sender=5 status=1\n";
    EXPECT_EQ(read_exactly(dump, line.size()), line);
    program_run run = finish_live(dump);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// tapline running `child` (a shell script) piped into tapdump with `mode`, under sh.
program_run tapline_into_tapdump(const std::string &child, const std::string &mode)
{
    const std::string pipeline = "\"$1\" x sh -c \"$3\" 2>/dev/null </dev/null | \"$2\" $4";
    return run_with_input({"sh", "-c", pipeline, "sh", TAPLINE_PATH, TAPDUMP_PATH, child, mode}, "");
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

} // namespace
