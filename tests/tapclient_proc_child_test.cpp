// The search for tapline's child: where the kernel lists a thread's children, that list is
// the search, and no process beyond it is looked at, however many the machine runs.
#include <cerrno>
#include <csignal>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/exit_status.h"
#include "tapclient/proc_child.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"

namespace {

struct child_case : named_case {
    bool from_other_thread; // started by a thread other than the main one
    bool own_low_bits;      // sought by its own low bits, else by another's
    bool found;
};

const child_case CHILD_CASES[] = {
    {"OfTheMainThread", false, true, true},
    {"WithOtherLowBitsIsNone", false, false, false},
    // Listed in that thread's file alone: the main thread's names no child, and the search
    // ends there rather than reading every process's parent.
    {"OfAnotherThreadIsNotSought", true, true, false},
};

using TapclientChildSearch = case_test<child_case>;

TEST_P(TapclientChildSearch, ReadsTheMainThreadsChildren)
{
    const child_case &c = GetParam();
    struct stat listing {};
    std::string own = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    if (stat(own.c_str(), &listing) == -1)
        GTEST_SKIP() << "this kernel lists no thread's children";
    // The other thread lives on through the search: its children would be handed to the main
    // thread when it ended.
    std::promise<pid_t> started;
    std::promise<void> searched;
    std::thread holder;
    if (c.from_other_thread) {
        holder = std::thread([&started, &searched] {
            started.set_value(
                spawn_program({"sleep", "1000"}, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO));
            searched.get_future().wait();
        });
    } else {
        started.set_value(
            spawn_program({"sleep", "1000"}, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO));
    }
    pid_t child = started.get_future().get();
    EXPECT_GT(child, 0);
    unsigned low_bits = static_cast<unsigned>(child) & LOW_BITS_MASK;
    if (!c.own_low_bits)
        low_bits = (low_bits + 1) & LOW_BITS_MASK;
    errno = 0;
    pid_t found = find_child(getpid(), static_cast<int>(low_bits));
    searched.set_value();
    if (holder.joinable())
        holder.join();
    if (c.found) {
        EXPECT_EQ(found, child);
    } else {
        EXPECT_EQ(found, -1);
        EXPECT_EQ(errno, ESRCH);
    }
    if (child > 0) {
        kill(child, SIGKILL);
        EXPECT_EQ(wait_program(child), STATUS_SIGNAL_BASE + SIGKILL);
    }
}

INSTANTIATE_CASES(Children, TapclientChildSearch, CHILD_CASES);

} // namespace
