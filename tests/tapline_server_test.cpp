// tapline end to end: the built server runs the test child, and its stream is read back with
// the record reader. Every test waits on the stream's end, never on a clock.
#include "tapline_harness.h"
#include "tapline_pattern.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string SPAWN_FAILED = "tapline: spawn failed.\n";

int16_t low_16_bits(long value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

// A sound normal stream: start, output records of 1 to 512 bytes, exit with `status`; one
// sender, ours.
void expect_normal_stream(const server_run &run, int status)
{
    ASSERT_EQ(run.reader_error, "");
    ASSERT_GE(run.records.size(), 2u);
    EXPECT_EQ(run.records.front().kind, TAP_START);
    EXPECT_EQ(run.records.back().kind, TAP_EXIT);
    EXPECT_EQ(run.records.back().value, low_16_bits(status));
    EXPECT_EQ(run.status, status & 0xFF);   // the process keeps the low 8 bits
    for (const decoded_record &record : run.records) {
        EXPECT_EQ(record.sender, low_16_bits(run.server_pid));
        if (record.kind == TAP_OUTPUT) {
            EXPECT_GE(record.count, 1);
            EXPECT_LE(record.count, 512);
        }
    }
}

TEST(TaplineServer, QuietChildGivesOnlyStartAndExitRecords)
{
    server_run run = run_server(child_steps({}));
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.stream.size(), 12u);
    EXPECT_EQ(run.errors, "");
}

TEST(TaplineServer, StartRecordHoldsTheChildsProcessId)
{
    server_run run = run_server(child_steps({"pid"}));
    expect_normal_stream(run, 0);
    std::string printed = run.output();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(run.records.front().value, low_16_bits(std::stol(printed)));
}

struct status_case {
    std::vector<std::string> steps;
    int status;
};

void PrintTo(const status_case &end, std::ostream *out)
{
    *out << end.steps[0] << ' ' << end.steps[1];
}

class TaplineStatus : public testing::TestWithParam<status_case> {};

TEST_P(TaplineStatus, ChildStatusIsInTheExitRecordAndIsTheServersOwn)
{
    expect_normal_stream(run_server(child_steps(GetParam().steps)), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TaplineStatus,
    testing::Values(status_case{{"exit", "3"}, 3}, status_case{{"exit", "255"}, 255},
                    // A signal's end is told apart from any status: 128 + its number.
                    status_case{{"kill", "9"}, 137}, status_case{{"kill", "15"}, 143}));

class TaplineDrain : public testing::TestWithParam<size_t> {};

// The child writes and ends at once: what is still in the pipe, or on its way through the
// relay, when the child's end is seen is sent all the same.
TEST_P(TaplineDrain, NothingWrittenBeforeTheEndIsLost)
{
    size_t size = GetParam();
    server_run run = run_server(child_steps({"pattern", std::to_string(size)}));
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), tapline_pattern(size));
    EXPECT_EQ(run.records.size(), 2 + (size + 511) / 512);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TaplineDrain,
                         testing::Values(1, 511, 512, 513, 1500, 4097, 5000));

TEST(TaplineServer, CarriageReturnsAreBlankedUpToTheFirstNul)
{
    server_run run = run_server(child_steps({"hex", "610d0a620d0a000d0a"}));
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), "a \nb \n\0\r\n"s);
}

TEST(TaplineServer, StandardErrorInterleavesWithStandardOutput)
{
    server_run run = run_server(child_steps({"out", "one ", "err", "two ", "out", "three"}));
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), "one two three");
    EXPECT_EQ(run.errors, "");
}

TEST(TaplineServer, StandardInputReachesTheChild)
{
    server_options options;
    options.input = "first line\nsecond line\n";
    server_run run = run_server(child_steps({"stdin"}), options);
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), options.input);
}

TEST(TaplineServer, ArgumentsReachTheChildEachExactlyAsGiven)
{
    std::vector<std::string> arguments = {"two words", "", "'quoted'", "a\"b", "*", "$HOME"};
    std::vector<std::string> steps = {"argv"};
    steps.insert(steps.end(), arguments.begin(), arguments.end());
    server_run run = run_server(child_steps(steps));
    expect_normal_stream(run, 0);
    std::string expected = HELPER_CHILD_PATH + "\0argv\0"s;
    for (const std::string &argument : arguments)
        expected += argument + '\0';
    EXPECT_EQ(run.output(), expected);
}

TEST(TaplineServer, ElementOneChangesNothing)
{
    for (std::string element : {"", "--help", "exit"}) {
        std::vector<std::string> args = child_steps({"out", "same", "exit", "4"});
        args[0] = element;
        server_run run = run_server(args);
        expect_normal_stream(run, 4);
        EXPECT_EQ(run.output(), "same") << "element 1: " << element;
    }
}

TEST(TaplineServer, DescriptorsThreeToTwentyDoNotReachTheChild)
{
    server_options options;
    options.open_fds = {3, 7, 12, 20};
    server_run run = run_server(child_steps({"fds"}), options);
    expect_normal_stream(run, 0);
    std::string listed = run.output();
    ASSERT_EQ(listed.rfind("fds", 0), 0u) << listed;
    std::istringstream words(listed.substr(3));
    std::vector<int> open;
    for (int fd; words >> fd;)
        open.push_back(fd);
    ASSERT_GE(open.size(), 3u) << listed;
    EXPECT_EQ(std::vector<int>(open.begin(), open.begin() + 3), (std::vector<int>{0, 1, 2}));
    for (int fd : open) {
        EXPECT_TRUE(fd < 3 || fd > 20) << "descriptor " << fd << " reached the child";
    }
}

// The grandchild holds the pipe until the server's standard input ends, which happens only
// after the stream has ended: were the server waiting for the pipe, this would never end.
TEST(TaplineServer, GrandchildHoldingThePipeDoesNotHoldTheStream)
{
    server_options options;
    options.hold_input = true;
    server_run run = run_server(child_steps({"hold", "out", "done", "exit", "6"}), options);
    expect_normal_stream(run, 6);
    EXPECT_EQ(run.output(), "done");
}

// With SIGCHLD ignored the child is reaped unseen and the wait fails: the exit record says -1
// and the server ends with 255, its output still delivered.
TEST(TaplineServer, FailedWaitReportsMinusOne)
{
    server_options options;
    // An ignored SIGCHLD is inherited through exec; the test child sets it for the server only.
    options.launcher = {HELPER_CHILD_PATH, "exec-ignoring-sigchld"};
    server_run run = run_server(child_steps({"out", "still here", "exit", "3"}), options);
    expect_normal_stream(run, -1);
    EXPECT_EQ(run.output(), "still here");
}

struct refused_worker {
    const char *name;
    int thread_start;   // which start of a process or thread fails: 1 is the child's
};

void PrintTo(const refused_worker &worker, std::ostream *out)
{
    *out << worker.name;
}

class TaplineRefusedWorker : public testing::TestWithParam<refused_worker> {};

// The tracer makes one thread start of the server fail; the relay then does that worker's job
// itself at each poll, and the stream is as it would have been.
TEST_P(TaplineRefusedWorker, RelayDoesTheWorkersJob)
{
#ifdef MERN_SANITIZED
    GTEST_SKIP() << "the sanitizer runtimes start threads of their own";
#endif
    if (system("strace -o /dev/null true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot trace here";
    char trace_path[] = "/tmp/tapline-trace-XXXXXX";
    int trace_fd = mkstemp(trace_path);
    ASSERT_NE(trace_fd, -1);
    close(trace_fd);
    server_options options;
    options.launcher = {"strace", "-f", "-o", trace_path, "-e", "trace=clone,clone3", "-e",
                        "inject=clone,clone3:error=EAGAIN:when=" +
                            std::to_string(GetParam().thread_start)};
    server_run run = run_server(child_steps({"pattern", "1500", "exit", "7"}), options);
    std::ifstream trace_file(trace_path);
    std::string trace((std::istreambuf_iterator<char>(trace_file)), {});
    unlink(trace_path);

    EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
    ASSERT_EQ(run.reader_error, "");
    ASSERT_GE(run.records.size(), 2u);
    EXPECT_EQ(run.records.front().kind, TAP_START);
    EXPECT_EQ(run.records.back().kind, TAP_EXIT);
    EXPECT_EQ(run.records.back().value, 7);
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.output(), tapline_pattern(1500));
}

INSTANTIATE_TEST_SUITE_P(
    Workers, TaplineRefusedWorker,
    testing::Values(refused_worker{"Waiter", 2}, refused_worker{"Reader", 3}),
    [](const testing::TestParamInfo<refused_worker> &info) { return std::string(info.param.name); });

struct failed_start {
    const char *name;
    std::vector<std::string> args;
};

class TaplineFailedStart : public testing::TestWithParam<failed_start> {};

TEST_P(TaplineFailedStart, GivesOneErrorRecordAnd254)
{
    server_run run = run_server(GetParam().args);
    ASSERT_EQ(run.reader_error, "");
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0].kind, TAP_ERROR);
    EXPECT_EQ(run.records[0].sender, low_16_bits(run.server_pid));
    EXPECT_EQ(run.records[0].data, SPAWN_FAILED);
    EXPECT_EQ(run.stream.size(), 4 + SPAWN_FAILED.size());
    EXPECT_EQ(run.errors, SPAWN_FAILED);
    EXPECT_EQ(run.status, 254);
}

void PrintTo(const failed_start &start, std::ostream *out)
{
    *out << start.name;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, TaplineFailedStart,
    testing::Values(failed_start{"NoArguments", {}}, failed_start{"NoProgram", {"x"}},
                    failed_start{"Missing", {"x", "/nonexistent/tapline-test-program"}},
                    failed_start{"NotOnPath", {"x", "tapline-no-such-program-on-path"}},
                    failed_start{"Directory", {"x", SOURCE_DIR}},
                    failed_start{"NotExecutable", {"x", SOURCE_DIR "/tests/tapline.cmake"}}),
    [](const testing::TestParamInfo<failed_start> &info) { return std::string(info.param.name); });

} // namespace
