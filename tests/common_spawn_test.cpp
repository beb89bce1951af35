// The spawn's descriptor plan: whatever the plan puts on 0, 1 and 2, each number of the new
// process is the parent's descriptor the plan names for it, also when the plan takes one of
// 0, 1 and 2 for another of them, as a swap of the two outputs does.
#include "common/process_end.h"
#include "common/spawn.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <unistd.h>

namespace {

constexpr int KEEP = -1; // the plan leaves that number the parent's own

struct descriptor_case : named_case {
    std::array<int, 3> descriptors; // the plan's, in a parent whose 0, 1 and 2 are files 0-2
};

const descriptor_case DESCRIPTOR_CASES[] = {
    {"KeepsAll", {KEEP, KEEP, KEEP}},     {"EachItsOwn", {0, 1, 2}},
    {"SwapsTheOutputs", {KEEP, 2, 1}},    {"SwapsInputAndOutput", {1, 0, KEEP}},
    {"SwapsInputAndError", {2, KEEP, 0}}, {"RotatesUp", {1, 2, 0}},
    {"RotatesDown", {2, 0, 1}},           {"ErrorOnOutput", {KEEP, KEEP, 1}},
    {"OutputOnError", {KEEP, 2, KEEP}},   {"AllOnInput", {KEEP, 0, 0}},
    {"AllOnError", {2, 2, KEEP}},         {"OutputOnAll", {1, 1, 1}},
};

// Writes its number on each of 0, 1 and 2, each opened for writing.
const char *const MARKS_EACH[] = {"/bin/sh", "-c", "echo 0 >&0; echo 1 >&1; echo 2 >&2", nullptr};

using CommonSpawnDescriptors = case_test<descriptor_case>;

// The parent is a forked copy of the test whose 0, 1 and 2 are three memory files; it starts
// the program by the plan and ends with the program's status.
TEST_P(CommonSpawnDescriptors, PutEachWhereThePlanSays)
{
    const descriptor_case &c = GetParam();
    for (bool share_memory : {false, true}) {
        std::array<int, 3> files{memory_file(), memory_file(), memory_file()};
        pid_t parent = fork();
        ASSERT_NE(parent, -1);
        if (parent == 0) {
            for (int fd = 0; fd < 3; ++fd) {
                if (dup2(files[fd], fd) == -1)
                    _exit(1);
            }
            spawn_plan plan;
            spawn_plan_start(&plan, MARKS_EACH[0], const_cast<char *const *>(MARKS_EACH));
            for (int fd = 0; fd < 3; ++fd)
                plan.descriptors[fd] = c.descriptors[fd];
            plan.share_memory = share_memory;
            spawned started;
            if (spawn_process(&plan, &started) == -1)
                _exit(2);
            siginfo_t ended{};
            if (wait_for_end(P_PID, static_cast<id_t>(started.pid), &ended, WEXITED) == -1)
                _exit(3);
            _exit(ended.si_code == CLD_EXITED ? ended.si_status : 4);
        }
        EXPECT_EQ(wait_program(parent), 0) << "sharing memory: " << share_memory;
        std::array<std::string, 3> expected;
        for (int fd = 0; fd < 3; ++fd) {
            int source = c.descriptors[fd] == KEEP ? fd : c.descriptors[fd];
            expected[source] += std::to_string(fd) + "\n";
        }
        for (int fd = 0; fd < 3; ++fd) {
            EXPECT_EQ(file_contents(files[fd]), expected[fd])
                << "file " << fd << ", sharing memory: " << share_memory;
            close(files[fd]);
        }
    }
}

INSTANTIATE_CASES(Plans, CommonSpawnDescriptors, DESCRIPTOR_CASES);

} // namespace
