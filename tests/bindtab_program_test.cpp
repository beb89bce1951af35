// The built program end to end: statuses, standard error, and failed reads and writes on
// real descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "bindtab_run.h"

namespace {

std::string entries(int count, const std::string &name)
{
    std::string input = "{\n";
    for (int i = 0; i < count; i++)
        input += "\t\"" + name + "\"\n";
    return input + "};\n";
}

TEST(bindtab_program, translates_standard_input_and_warns_on_standard_error)
{
    program_run run = run_bindtab("{\n\t\"set-mark\"\n\t\"unbound\"\n\t\"nope\"\n#else\n};\n");
    EXPECT_EQ(run.out,
              "{\n"
              "\t(data_obj *) &commands[182],\t/* C-@ */\n"
              "\t(data_obj *) 0,                 /* C-A */\n"
              "\t(data_obj *) 0,                 /* C-B */\n"
              "#else\n"
              "};\n");
    EXPECT_EQ(run.err, "Warning: cannot find command \"nope\".\nWARNING: ifdef/endif mismatch!\n");
    EXPECT_EQ(run.status, 1);
}

TEST(bindtab_program, exit_status_counts_unresolved_names_up_to_255)
{
    const struct {
        int unresolved;
        int status;
    } cases[] = {{0, 0}, {3, 3}, {255, 255}, {256, 255}, {257, 255}, {512, 255}};
    for (const auto &c : cases) {
        program_run run = run_bindtab(entries(c.unresolved, "no-such-command") + entries(5, "yank"));
        EXPECT_EQ(run.status, c.status) << c.unresolved << " unresolved";
        std::string warning = "Warning: cannot find command \"no-such-command\".\n";
        EXPECT_EQ(run.err.size(), c.unresolved * warning.size());
    }
}

TEST(bindtab_program, the_shipped_key_map_resolves_every_name)
{
    int in = open(EXAMPLES_DIR "/keymap.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_NE(in, -1);
    program_run run = run_program({BINDTAB_PATH}, in);
    close(in);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("data_obj *main_map[256] = {\n\t(data_obj *) &commands[182],\t/* C-@ */\n"),
              std::string::npos);
}

struct failure_case {
    const char *what;
    int in;
    int out;
    const char *err;
};

TEST(bindtab_program, failed_reads_and_writes_are_reported)
{
    int text = input_holding(entries(3000, "yank"));
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    int directory = open(SOURCE_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    close(pipe_ends[0]);
    ASSERT_NE(full, -1);
    ASSERT_NE(directory, -1);
    const failure_case cases[] = {
        {"standard output on a full disk", text, full,
         "bindtab: write error: No space left on device\n"},
        {"standard output a pipe nobody reads", text, pipe_ends[1],
         "bindtab: write error: Broken pipe\n"},
        {"standard input a directory", directory, -1, "bindtab: read error: Is a directory\n"},
    };
    for (const auto &c : cases) {
        lseek(text, 0, SEEK_SET);
        program_run run = run_program({BINDTAB_PATH}, c.in, c.out);
        EXPECT_EQ(run.err, c.err) << c.what;
        EXPECT_EQ(run.status, 254) << c.what;
    }
    close(text);
    close(full);
    close(directory);
    close(pipe_ends[1]);
}

}  // namespace
