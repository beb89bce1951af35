// tapline end to end: the built tapline runs the test child, and its stream is read back with
// the record reader. Every test waits on the stream's end, never on a clock.
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/helpers/tapline_pattern.h"
#include "tests/tapline_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(TaplineProgram, QuietChildGivesOnlyStartAndExitRecords)
{
    tapline_run run = run_tapline(child_steps({}));
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.stream.size(), 12u);
    EXPECT_EQ(run.errors, "");
}

TEST(TaplineProgram, StartRecordHoldsTheChildsProcessId)
{
    tapline_run run = run_tapline(child_steps({"pid"}));
    expect_normal_stream(run, 0);
    std::string printed = run.output();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(run.records.front().value, low_16_bits(std::stol(printed)));
}

struct status_case : named_case {
    std::vector<std::string> steps;
    int status;
};

using TaplineStatus = case_test<status_case>;

TEST_P(TaplineStatus, ChildStatusIsInTheExitRecordAndIsTaplinesOwn)
{
    expect_normal_stream(run_tapline(child_steps(GetParam().steps)), GetParam().status);
}

const status_case status_cases[] = {
    {"Exit3", {"exit", "3"}, 3},
    {"Exit255", {"exit", "255"}, 255},
    // A signal's end is told apart from any status: 128 + its number.
    {"Killed9", {"kill", "9"}, 137},
    {"Killed15", {"kill", "15"}, 143},
};

INSTANTIATE_CASES(Ends, TaplineStatus, status_cases);

struct drain_case : named_case {
    size_t size;
};

using TaplineDrain = case_test<drain_case>;

// The child writes and ends at once: what is still in the pipe, or on its way through the
// relay, when the child's end is seen is sent all the same.
TEST_P(TaplineDrain, NothingWrittenBeforeTheEndIsLost)
{
    size_t size = GetParam().size;
    tapline_run run = run_tapline(child_steps({"pattern", std::to_string(size)}));
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), tapline_pattern(size));
    EXPECT_EQ(run.records.size(), 2 + (size + 511) / 512);
}

const drain_case drain_cases[] = {
    {"OneByte", 1},        {"JustUnderABlock", 511}, {"OneBlock", 512},   {"JustOverABlock", 513},
    {"ThreeBlocks", 1500}, {"PastAPage", 4097},      {"TenBlocks", 5000},
};

INSTANTIATE_CASES(Sizes, TaplineDrain, drain_cases);

TEST(TaplineProgram, CarriageReturnsAreBlankedUpToTheFirstNul)
{
    tapline_run run = run_tapline(child_steps({"hex", "610d0a620d0a000d0a"}));
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), "a \nb \n\0\r\n"s);
}

TEST(TaplineProgram, StandardErrorInterleavesWithStandardOutput)
{
    tapline_run run = run_tapline(child_steps({"out", "one ", "err", "two ", "out", "three"}));
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), "one two three");
    EXPECT_EQ(run.errors, "");
}

TEST(TaplineProgram, StandardInputReachesTheChild)
{
    tapline_options options;
    options.input = "first line\nsecond line\n";
    tapline_run run = run_tapline(child_steps({"stdin"}), options);
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), options.input);
}

TEST(TaplineProgram, ArgumentsReachTheChildEachExactlyAsGiven)
{
    std::vector<std::string> arguments = {"two words", "", "'quoted'", "a\"b", "*", "$HOME"};
    std::vector<std::string> steps = {"argv"};
    steps.insert(steps.end(), arguments.begin(), arguments.end());
    tapline_run run = run_tapline(child_steps(steps));
    expect_normal_stream(run, 0);
    std::string expected = HELPER_CHILD_PATH + "\0argv\0"s;
    for (const std::string &argument : arguments)
        expected += argument + '\0';
    EXPECT_EQ(run.output(), expected);
}

TEST(TaplineProgram, ElementOneChangesNothing)
{
    for (std::string element : {"", "--help", "exit"}) {
        std::vector<std::string> args = child_steps({"out", "same", "exit", "4"});
        args[0] = element;
        tapline_run run = run_tapline(args);
        expect_normal_stream(run, 4);
        EXPECT_EQ(run.output(), "same") << "element 1: " << element;
    }
}

// The grandchild holds the pipe until tapline's standard input ends, which happens only
// after the stream has ended: were tapline waiting for the pipe, this would never end.
TEST(TaplineProgram, GrandchildHoldingThePipeDoesNotHoldTheStream)
{
    tapline_options options;
    options.hold_input = true;
    tapline_run run = run_tapline(child_steps({"hold", "out", "done", "exit", "6"}), options);
    expect_normal_stream(run, 6);
    EXPECT_EQ(run.output(), "done");
}

// The tracer refuses the first clone its process descriptor, as a kernel without them does;
// tapline then learns the child's end from SIGCHLD, and the stream is as it would have been.
// The child, which borrows tapline's memory until its exec, starts with clone.
// Without a process descriptor the end is learned from SIGCHLD, which must be held from before
// the start: a program that ends while tapline is still between its start and the signalfd
// would otherwise leave no trace, and the relay would wait for it for ever. The tracer refuses
// the first clone its process descriptor and holds tapline a while after each change of its
// signal mask, so that the program has ended by then.
TEST(TaplineProgram, LearnsTheEndOfAProgramThatEndsAtOnceWithoutAProcessDescriptor)
{
#ifdef MERN_SANITIZED
    GTEST_SKIP() << "a sanitized build starts the child as a copy, with clone3";
#endif
    if (!strace_can_trace())
        GTEST_SKIP() << "strace cannot trace here";
    syscall_trace trace =
        start_trace({"-e", "trace=clone,rt_sigprocmask", "-e", "inject=clone:error=EINVAL:when=1",
                     "-e", "inject=rt_sigprocmask:delay_exit=100000"});
    // tapline alone is held: the program is to run at its own speed.
    std::erase(trace.wrapper, std::string("-f"));
    tapline_options options;
    options.lead_in = trace.wrapper;
    tapline_run run = run_tapline(child_steps({"exit", "5"}), options);
    std::string seen = take_trace(&trace);

    EXPECT_NE(seen.find("(INJECTED)"), std::string::npos) << seen;
    ASSERT_EQ(run.reader_error, "");
    ASSERT_GE(run.records.size(), 2u);
    EXPECT_EQ(run.records.back().kind, TAP_EXIT);
    EXPECT_EQ(run.records.back().value, 5);
    EXPECT_EQ(run.status, 5);
}

TEST(TaplineProgram, LearnsTheEndWithoutAProcessDescriptor)
{
#ifdef MERN_SANITIZED
    GTEST_SKIP() << "a sanitized build starts the child as a copy, with clone3";
#endif
    if (!strace_can_trace())
        GTEST_SKIP() << "strace cannot trace here";
    syscall_trace trace =
        start_trace({"-e", "trace=clone,signalfd4", "-e", "inject=clone:error=EINVAL:when=1"});
    tapline_options options;
    options.lead_in = trace.wrapper;
    tapline_run run = run_tapline(child_steps({"pattern", "1500", "exit", "7"}), options);
    std::string seen = take_trace(&trace);

    EXPECT_NE(seen.find("(INJECTED)"), std::string::npos) << seen;
    EXPECT_NE(seen.find("signalfd4("), std::string::npos) << seen;
    // The process run is strace, whose id is not the sender's.
    ASSERT_EQ(run.reader_error, "");
    ASSERT_GE(run.records.size(), 2u);
    EXPECT_EQ(run.records.front().kind, TAP_START);
    EXPECT_EQ(run.records.back().kind, TAP_EXIT);
    EXPECT_EQ(run.records.back().value, 7);
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.output(), tapline_pattern(1500));
}

// One thread does it all: while the program runs, tapline's process has one task.
TEST(TaplineProgram, RunsOnOneThread)
{
    live_program tapline;
    start_tapline(&tapline, child_steps({"out", "up\n", "sleep", "30000"}));
    ASSERT_TRUE(read_until_output(&tapline, "up\n"));
    std::vector<std::string> tasks;
    std::string path = "/proc/" + std::to_string(tapline.pid) + "/task";
    DIR *listing = opendir(path.c_str());
    ASSERT_NE(listing, nullptr) << path;
    while (dirent *entry = readdir(listing)) {
        if (entry->d_name[0] != '.')
            tasks.push_back(entry->d_name);
    }
    closedir(listing);
    EXPECT_EQ(tasks, std::vector<std::string>{std::to_string(tapline.pid)});
    kill(tapline.pid, SIGTERM);
    tapline_run run = finish_tapline(&tapline);
    expect_normal_stream(run, 128 + SIGTERM);
}

struct failed_start_case : named_case {
    std::vector<std::string> lead_in; // steps for the test child that runs tapline
    std::vector<std::string> args;
    std::string message; // the error record's text and the plain copy
    std::string reason;  // the line under the plain copy
};

using TaplineFailedStart = case_test<failed_start_case>;

TEST_P(TaplineFailedStart, GivesOneErrorRecordTheReasonAnd254)
{
    tapline_options options;
    options.lead_in = lead_in_steps(GetParam().lead_in);
    tapline_run run = run_tapline(GetParam().args, options);
    const std::string &message = GetParam().message;
    ASSERT_EQ(run.reader_error, "");
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0].kind, TAP_ERROR);
    EXPECT_EQ(run.records[0].sender, low_16_bits(run.tapline_pid));
    EXPECT_EQ(run.records[0].data, message);
    EXPECT_EQ(run.stream.size(), 4 + message.size());
    EXPECT_EQ(run.errors, message + GetParam().reason);
    EXPECT_EQ(run.status, 254);
}

std::string reason_line(const std::string &what, int error)
{
    return "tapline: " + what + ": " + std::strerror(error) + "\n";
}

const std::string MISSING = "/nonexistent/tapline-test-program";
const std::string NOT_ON_PATH = "tapline-no-such-program-on-path";
const std::string NOT_EXECUTABLE = SOURCE_DIR "/tests/tapline.cmake";

const failed_start_case failed_starts[] = {
    {"NoArguments", {}, {}, SPAWN_FAILED, "tapline: no program named\n"},
    {"NoProgram", {}, {"x"}, SPAWN_FAILED, "tapline: no program named\n"},
    {"Missing", {}, {"x", MISSING}, SPAWN_FAILED, reason_line(MISSING, ENOENT)},
    {"NotOnPath", {}, {"x", NOT_ON_PATH}, SPAWN_FAILED, reason_line(NOT_ON_PATH, ENOENT)},
    {"Directory", {}, {"x", SOURCE_DIR}, SPAWN_FAILED, reason_line(SOURCE_DIR, EACCES)},
    {"NotExecutable", {}, {"x", NOT_EXECUTABLE}, SPAWN_FAILED, reason_line(NOT_EXECUTABLE, EACCES)},
    {"NotAProgram",
     {},
     {"x", NOT_A_PROGRAM_PATH},
     SPAWN_FAILED,
     reason_line(NOT_A_PROGRAM_PATH, ENOEXEC)},
    // Four descriptors: the dynamic loader's one at a time, but no pipe.
    {"NoDescriptorsForThePipe",
     {"limit-fds", "4"},
     child_steps({}),
     PIPE_FAILED,
     reason_line("pipe", EMFILE)},
};

INSTANTIATE_CASES(Starts, TaplineFailedStart, failed_starts);

// A failed start whose reason line would be 20,000 bytes long, with standard error a pipe of
// 8 KiB that nobody reads until the error record has come, as a session's pipe is once the
// user's pipe quota is spent: the record must come, the reason line cut to what the library
// keeps, the name shortened and the system's reason whole.
TEST(TaplineFailedStart, ALongReasonIsCutAndTheErrorRecordComes)
{
    constexpr int SMALL_PIPE_BYTES = 8192;
    constexpr std::size_t KEPT_BYTES = 4096;
    const std::string program = "/" + std::string(20000, 'a');
    fd_pair err = make_pipe();
    ASSERT_EQ(fcntl(err.write, F_SETPIPE_SZ, SMALL_PIPE_BYTES), SMALL_PIPE_BYTES);
    live_program tapline;
    start_live(&tapline, {TAPLINE_PATH, "x", program}, make_pipe(), make_pipe(), err);
    // Held here, unread, until the record has come.
    int errors = tapline.err;
    tapline.err = -1;
    std::string record = read_exactly(&tapline, 4 + SPAWN_FAILED.size());
    EXPECT_EQ(record.substr(4), SPAWN_FAILED);
    program_run run = finish_live(&tapline);
    EXPECT_EQ(run.status, 254);
    // tapline has ended: what it wrote is all in the pipe.
    tapline.pid = -1;
    tapline.err = errors;
    std::string written = finish_live(&tapline).err;
    const std::string why = std::string(": ") + std::strerror(ENAMETOOLONG) + "\n";
    EXPECT_EQ(written.size(), KEPT_BYTES);
    ASSERT_GT(written.size(), SPAWN_FAILED.size() + why.size());
    EXPECT_EQ(written.substr(0, SPAWN_FAILED.size() + 10), SPAWN_FAILED + "tapline: /");
    EXPECT_EQ(written.substr(written.size() - why.size()), why);
}

} // namespace
