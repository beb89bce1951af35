// The built program end to end: statuses, standard error, failed reads and writes on real
// descriptors, and non-blocking descriptors as an event-loop parent hands them over.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/case_name.h"
#include "tests/process_harness.h"

namespace {

program_run run_on(const std::string &bytes)
{
    int in = input_holding(bytes);
    program_run run = run_program({BINDTAB_PATH}, in);
    close(in);
    return run;
}

// One table of `count` equal entries; with 0 it is just the opening and closing lines.
std::string entries(int count, const std::string &name)
{
    std::string input = "{\n";
    for (int i = 0; i < count; i++)
        input += "\t\"" + name + "\"\n";
    return input + "};\n";
}

TEST(BindtabProgram, TranslatesStandardInputAndWarnsOnStandardError)
{
    // "unbound" and "nope" both give a null slot, but only "nope" is warned about and counted,
    // which makes the status 1. The #else without an open conditional adds its warning and leaves
    // the status alone.
    program_run run = run_on("{\n\t\"set-mark\"\n\t\"unbound\"\n\t\"nope\"\n#else\n};\n");
    EXPECT_EQ(run.out, "{\n"
                       "\t(data_obj *) &commands[182],\t/* C-@ */\n"
                       "\t(data_obj *) 0,                 /* C-A */\n"
                       "\t(data_obj *) 0,                 /* C-B */\n"
                       "#else\n"
                       "};\n");
    EXPECT_EQ(run.err, "Warning: cannot find command \"nope\".\nWARNING: ifdef/endif mismatch!\n");
    EXPECT_EQ(run.status, 1);
}

struct count_case : named_case {
    int unresolved;
    int status;
};

using BindtabProgramStatus = case_test<count_case>;

TEST_P(BindtabProgramStatus, CountsUnresolvedNamesUpTo255)
{
    // Five names that resolve follow the unknown ones, so a status that counted entries instead of
    // failures would be wrong in the cases below 255.
    program_run run =
        run_on(entries(GetParam().unresolved, "no-such-command") + entries(5, "yank"));
    EXPECT_EQ(run.status, GetParam().status);
    std::string warning = "Warning: cannot find command \"no-such-command\".\n";
    // One warning is 48 bytes, so 512 names must give exactly 24576: none dropped, and nothing
    // else written, even after the status has stopped rising.
    EXPECT_EQ(run.err.size(), GetParam().unresolved * warning.size());
}

// An exit status keeps eight bits, so 256 and 512 would come out as 0, a success, if the count
// were not held at 255.
const count_case count_cases[] = {
    {"None", 0, 0},        {"Three", 3, 3},       {"TheLimit", 255, 255},
    {"OnePast", 256, 255}, {"TwoPast", 257, 255}, {"TwicePast", 512, 255},
};

INSTANTIATE_CASES(Counts, BindtabProgramStatus, count_cases);

TEST(BindtabProgram, TheShippedKeyMapResolvesEveryName)
{
    int in = open(EXAMPLES_DIR "/keymap.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_NE(in, -1);
    program_run run = run_program({BINDTAB_PATH}, in);
    close(in);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(
        run.out.find("data_obj *main_map[256] = {\n\t(data_obj *) &commands[182],\t/* C-@ */\n"),
        std::string::npos);
}

// Each entry turns into a line of roughly 40 bytes, around 120,000 in all, yet a failed write is
// to be reported just once.
int many_entries()
{
    return input_holding(entries(3000, "yank"));
}

// A directory can be opened for reading, but read on it fails with EISDIR, so the error first
// appears inside bindtab.
int a_directory()
{
    return open(SOURCE_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Every write to this device fails with ENOSPC.
int a_full_disk()
{
    return open("/dev/full", O_WRONLY | O_CLOEXEC);
}

// The read end is closed before the run, so a write meets a broken pipe; bindtab must report it
// and exit, not die of SIGPIPE. The caller closes the end returned.
int a_pipe_nobody_reads()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == -1)
        return -1;
    close(ends[0]);
    return ends[1];
}

struct failure_case : named_case {
    // Functions rather than descriptors, so that nothing is opened until the case itself runs.
    int (*open_input)();
    int (*open_output)(); // null: the output is caught
    const char *err;
};

using BindtabProgramFailure = case_test<failure_case>;

TEST_P(BindtabProgramFailure, IsReportedWithStatus254)
{
    int in = GetParam().open_input();
    ASSERT_NE(in, -1);
    // -1 has run_program catch the output, and also marks that there is nothing to close at the
    // end.
    int out = -1;
    if (GetParam().open_output != nullptr) {
        out = GetParam().open_output();
        ASSERT_NE(out, -1);
    }
    program_run run = run_program({BINDTAB_PATH}, in, out);
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_EQ(run.status, 254);
    close(in);
    if (out != -1)
        close(out);
}

const failure_case failure_cases[] = {
    {"OutputOnAFullDisk", many_entries, a_full_disk,
     "bindtab: write error: No space left on device\n"},
    {"OutputAPipeNobodyReads", many_entries, a_pipe_nobody_reads,
     "bindtab: write error: Broken pipe\n"},
    {"InputADirectory", a_directory, nullptr, "bindtab: read error: Is a directory\n"},
};

INSTANTIATE_CASES(Descriptors, BindtabProgramFailure, failure_cases);

// A parent with an event loop hands over non-blocking pipes and serves them at its own pace:
// bindtab meets an empty input and a full output again and again, and must wait, not fail.
struct pace_case : named_case {
    bool input_non_blocking;
    bool output_non_blocking;
};

using BindtabProgramPace = case_test<pace_case>;

// Far less than the output, so that the output pipe fills many times over.
constexpr int OUTPUT_PIPE_SIZE = 4096;

TEST_P(BindtabProgramPace, NonBlockingPipesServedSlowlyGiveTheBlockingResult)
{
    int keymap = open(EXAMPLES_DIR "/keymap.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_NE(keymap, -1);
    // The descriptor is used again for the blocking run, so it must still read from the start of
    // the file after this call.
    const std::string input = file_contents(keymap);
    // This run's output, warnings and status are the reference for the slow one.
    program_run blocking = run_program({BINDTAB_PATH}, keymap);
    close(keymap);
    ASSERT_EQ(blocking.status, 0) << blocking.err;
    // More than 16384 bytes are needed, or the output pipe would not fill often enough to make
    // bindtab wait.
    ASSERT_GT(blocking.out.size(), 4u * OUTPUT_PIPE_SIZE);

    slow_pipes pipes;
    pipes.input_non_blocking = GetParam().input_non_blocking;
    pipes.output_non_blocking = GetParam().output_non_blocking;
    pipes.output_pipe_bytes = OUTPUT_PIPE_SIZE;
    program_run slow = run_program_slowly({BINDTAB_PATH}, input, pipes);

    EXPECT_EQ(slow.err, blocking.err);
    EXPECT_EQ(slow.status, blocking.status);
    EXPECT_EQ(slow.out.size(), blocking.out.size());
    // Compared as a plain truth value so that a failure does not print both outputs; the sizes
    // above give the first hint.
    EXPECT_TRUE(slow.out == blocking.out);
}

// Each side is tried alone and then both together, so a failure shows which wait is at fault.
const pace_case pace_cases[] = {
    {"NonBlockingInput", true, false},
    {"NonBlockingOutput", false, true},
    {"BothNonBlocking", true, true},
};

INSTANTIATE_CASES(Pipes, BindtabProgramPace, pace_cases);

} // namespace
