// The processes a job leaves behind: the ids it lists, and the fixture of a table whose cases
// wait for them. For each case the test process is their subreaper, so that they come to it
// to be waited for, and what is left is reaped after.
#pragma once

#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/fd_io.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"

// The ids a job printed, one per line, up to the line "up".
inline std::vector<pid_t> listed_ids(const std::string &output)
{
    std::vector<pid_t> ids;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line) && line != "up")
        ids.push_back(static_cast<pid_t>(std::stol(line)));
    return ids;
}

// Whether `pid` ends before the deadline: reaped here, as its subreaper, or gone, reaped by
// its parent. One left running is killed.
inline bool ends_in_time(pid_t pid)
{
    constexpr int STEP_MS = 10;
    test_deadline deadline;
    while (!deadline.passed()) {
        if (waitpid(pid, nullptr, WNOHANG) == pid || (kill(pid, 0) == -1 && errno == ESRCH))
            return true;
        sleep_ms(STEP_MS);
    }
    kill(pid, SIGKILL);
    return false;
}

template <class Case>
class subreaper_case_test : public case_test<Case> {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override
    {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
};
