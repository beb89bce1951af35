// tapline with TAPLINE_CONTROL=1: the editor's records on its standard input, carried out next
// to the program, and a malformed one ending the job with nothing of it done.
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/tapline_harness.h"

#include <gtest/gtest.h>

#include "protocol/control_wire.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string control(int kind, const std::string &data = "", long long value = 0, int columns = 0,
                    int rows = 0)
{
    control_command command{};
    command.kind = kind;
    command.data = reinterpret_cast<const unsigned char *>(data.data());
    command.size = data.size();
    command.value = value;
    command.columns = columns;
    command.rows = rows;
    unsigned char record[CONTROL_RECORD_MAX];
    long length = encode_control(&command, record, sizeof record);
    EXPECT_GT(length, 0);
    return std::string(reinterpret_cast<char *>(record), length > 0 ? length : 0);
}

// The bytes as records of at most CONTROL_INPUT_MAX each.
std::string input_records(const std::string &bytes)
{
    std::string records;
    for (std::size_t at = 0; at < bytes.size(); at += CONTROL_INPUT_MAX)
        records += control(CONTROL_INPUT, bytes.substr(at, CONTROL_INPUT_MAX));
    return records;
}

// A raw record, as no encoder would write it.
std::string raw_record(unsigned kind, const std::string &data)
{
    std::string record(CONTROL_HEADER_BYTES, '\0');
    put_control_16(reinterpret_cast<unsigned char *>(record.data()), kind);
    put_control_16(reinterpret_cast<unsigned char *>(record.data()) + 2,
                   static_cast<unsigned>(data.size()));
    return record + data;
}

std::string value_bytes(std::uint32_t value)
{
    std::string bytes(CONTROL_VALUE_BYTES, '\0');
    put_control_32(reinterpret_cast<unsigned char *>(bytes.data()), value);
    return bytes;
}

tapline_options controlled(const std::string &input, const std::string &window = "")
{
    tapline_options options;
    options.lead_in = {"env", "TAPLINE_CONTROL=1", "TAPLINE_POLL_MS=0"};
    if (!window.empty())
        options.lead_in.push_back("TAPLINE_OPEN_TERMINAL=" + window);
    options.input = input;
    // The control input's end would be the link's: it stays open until the stream ends.
    options.hold_input = true;
    return options;
}

std::vector<std::string> shell(const std::string &line)
{
    return {"x", "sh", "-c", line};
}

std::string problems_of(const tapline_run &run)
{
    std::string problems;
    for (const seen_record &record : run.records) {
        if (record.kind == TAP_ERROR)
            problems += record.data + "\n";
    }
    return problems;
}

struct carried_case : named_case {
    std::vector<std::string> args;
    std::string input;
    std::string window; // TAPLINE_OPEN_TERMINAL, or "" for pipes
    std::string output;
    int status;
};

const carried_case carried_cases[] = {
    {"InputThenEndOnPipes", shell("cat; echo done"),
     control(CONTROL_INPUT, "one\n") + control(CONTROL_INPUT, "two") + control(CONTROL_END_INPUT),
     "", "one\ntwodone\n", 0},
    {"SecondEndOfInputOnPipesIsNoFault", shell("cat; echo done"),
     control(CONTROL_INPUT, "a\n") + control(CONTROL_END_INPUT) + control(CONTROL_END_INPUT), "",
     "a\ndone\n", 0},
    {"SignalToTheGroup", shell("sleep 30 & wait"), control(CONTROL_SIGNAL, "", SIGUSR1), "", "",
     128 + SIGUSR1},
    {"KillEndsTheJob", shell("sleep 30; echo survived"), control(CONTROL_SIGNAL, "", SIGKILL), "",
     "", 128 + SIGKILL},
    {"StopTerminatesAJobThatListens", shell("sleep 30"), control(CONTROL_STOP, "", 60000), "", "",
     128 + SIGTERM},
    {"StopOfAStoppedJobContinuesIt", shell("kill -STOP $$; echo continued; sleep 30"),
     control(CONTROL_STOP, "", 60000), "", "", 128 + SIGTERM},
    {"ZeroGraceKillsAtOnce", shell("trap '' TERM; sleep 30"), control(CONTROL_STOP, "", 0), "", "",
     128 + SIGKILL},
    {"ResizeOnItsOwnTerminal",
     {"x", "sh", "-c", "read a; stty size"},
     control(CONTROL_RESIZE, "", 0, 100, 40) + control(CONTROL_INPUT, "go\n"),
     "80x24",
     "40 100\n",
     0},
    {"TerminalKeepsInputAfterItsEnd", shell("cat; echo first; cat; echo second"),
     control(CONTROL_INPUT, "open line") + control(CONTROL_END_INPUT) +
         control(CONTROL_INPUT, "more\n") + control(CONTROL_END_INPUT),
     "80x24", "open linefirst\nmore\nsecond\n", 0},
    {"InterruptGoesToTheForeground", shell("sleep 30; echo after"),
     control(CONTROL_SIGNAL, "", SIGINT), "80x24", "", 128 + SIGINT},
};

using TaplineControlCarried = case_test<carried_case>;

TEST_P(TaplineControlCarried, CarriesOutEachRecord)
{
    const carried_case &c = GetParam();
    tapline_run run = run_tapline(c.args, controlled(c.input, c.window));
    expect_normal_stream(run, c.status);
    std::string output = run.output();
    // What the terminal echoes of the typed line is the terminal's; the modes turn echo off.
    EXPECT_EQ(output.size(), c.output.size());
    EXPECT_TRUE(output == c.output) << output.substr(0, 200);
    EXPECT_EQ(problems_of(run), "");
}

INSTANTIATE_CASES(TaplineControl, TaplineControlCarried, carried_cases);

struct malformed_case : named_case {
    std::string record;
    std::string window;
    const char *problem;
};

const malformed_case malformed_cases[] = {
    {"UnknownKind", raw_record(9, ""), "", CONTROL_UNKNOWN_KIND},
    {"EmptyInput", raw_record(CONTROL_INPUT, ""), "", CONTROL_BAD_SIZE},
    {"SignalOfWrongSize", raw_record(CONTROL_SIGNAL, "ab"), "", CONTROL_BAD_SIZE},
    {"SignalOutOfRange", raw_record(CONTROL_SIGNAL, value_bytes(65)), "", CONTROL_BAD_SIGNAL},
    {"ZeroWindowSide", raw_record(CONTROL_RESIZE, value_bytes(80)), "80x24", CONTROL_BAD_WINDOW},
    {"GraceOutOfRange", raw_record(CONTROL_STOP, value_bytes(0x80000000U)), "", CONTROL_BAD_GRACE},
    {"ResizeOnPipes", control(CONTROL_RESIZE, "", 0, 80, 24), "", CONTROL_NO_TERMINAL},
    {"InputAfterItsEnd", control(CONTROL_END_INPUT) + control(CONTROL_INPUT, "late\n"), "",
     CONTROL_INPUT_ENDED},
};

using TaplineControlMalformed = case_test<malformed_case>;

// Input before the malformed record is carried out, since it was whole; the record itself
// and whatever follows it are not: the marker after it never reaches the program.
TEST_P(TaplineControlMalformed, EndsTheJobWithItsProblemAndDoesNothingOfIt)
{
    const malformed_case &c = GetParam();
    std::string input = control(CONTROL_INPUT, "before\n") + c.record +
                        control(CONTROL_INPUT, "after\n") + control(CONTROL_END_INPUT);
    tapline_run run = run_tapline(shell("while read line; do echo \"got $line\"; done"),
                                  controlled(input, c.window));
    expect_normal_stream(run, 128 + SIGKILL);
    EXPECT_EQ(problems_of(run), std::string(c.problem) + "\n");
    EXPECT_EQ(run.output().find("after"), std::string::npos) << run.output();
}

INSTANTIATE_CASES(TaplineControl, TaplineControlMalformed, malformed_cases);

// The control input's end is the link's: inside a record it is malformed, between records
// the job is hung up and tapline ends as when the channel is lost.
TEST(TaplineControl, EndInsideARecordIsMalformed)
{
    tapline_options options = controlled(control(CONTROL_INPUT, "abc").substr(0, 5));
    options.hold_input = false;
    tapline_run run = run_tapline(shell("sleep 30"), options);
    expect_normal_stream(run, 128 + SIGKILL);
    EXPECT_EQ(problems_of(run), std::string(CONTROL_ENDS_INSIDE) + "\n");
}

TEST(TaplineControl, EndBetweenRecordsHangsUpTheJob)
{
    live_program tapline;
    tapline_options options = controlled("");
    options.hold_input = false;
    options.hold_input = true;
    char folder[] = "/tmp/tapline-control-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string said = std::string(folder) + "/said";
    start_tapline(&tapline,
                  shell("trap 'echo hung up > " + said + "; exit 7' HUP; echo up; sleep 30 & wait"),
                  options);
    ASSERT_TRUE(read_until_output(&tapline, "up\n"));
    close(tapline.in);
    tapline.in = -1;
    tapline_run run = finish_tapline(&tapline);
    EXPECT_EQ(run.status, STATUS_STREAM_LOST);
    EXPECT_EQ(run.output(), "up\n");
    ASSERT_FALSE(run.records.empty());
    EXPECT_NE(run.records.back().kind, TAP_EXIT);
    // tapline waits for the hung-up program before it ends.
    EXPECT_EQ(run_with_input({"cat", said}, "").out, "hung up\n");
    unlink(said.c_str());
    rmdir(folder);
}

// Without control records the terminal tapline opens has its window, and is the program's own.
TEST(TaplineControl, OpensItsOwnTerminalWithoutControl)
{
    tapline_options options;
    options.lead_in = {"env", "TAPLINE_OPEN_TERMINAL=100x40", "TAPLINE_POLL_MS=0"};
    tapline_run run =
        run_tapline(shell("stty size; test -t 0 && test -t 1 && echo on it"), options);
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), "40 100\non it\n");
}

// The grace is counted from the stop, once the job is known to ignore the polite signal.
TEST(TaplineControl, StopKillsAJobThatIgnoresItAfterTheGrace)
{
    live_program tapline;
    start_tapline(&tapline, shell("trap '' TERM; echo up; sleep 30; echo survived"),
                  controlled(""));
    ASSERT_TRUE(read_until_output(&tapline, "up\n"));
    feed(&tapline, control(CONTROL_STOP, "", 100));
    tapline_run run = finish_tapline(&tapline);
    expect_normal_stream(run, 128 + SIGKILL);
    EXPECT_EQ(run.output(), "up\n");
}

// Far more than the program's pipe holds, fed while its output is read: tapline takes records
// only as the program takes their bytes, and every byte arrives in order.
TEST(TaplineControl, AMegabyteOfInputByteForByte)
{
    std::string lines;
    for (int i = 0; lines.size() < 1024 * 1024; ++i)
        lines += "line " + std::to_string(i) + " of the input\n";
    live_program tapline;
    start_tapline(&tapline, shell("sleep 0.2; cat"), controlled(""));
    std::thread feeder(
        [&tapline, &lines] { feed(&tapline, input_records(lines) + control(CONTROL_END_INPUT)); });
    EXPECT_TRUE(read_until_output(&tapline, lines.substr(lines.size() - 40)));
    feeder.join();
    tapline_run run = finish_tapline(&tapline);
    expect_normal_stream(run, 0);
    EXPECT_TRUE(run.output() == lines) << run.output().size();
}

} // namespace
