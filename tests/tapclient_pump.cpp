/*
 * Drives library sessions for tests: starts them from lists of strings, pumps their records into a
 * vector and checks the run those records make. A started session is returned as the library gives
 * it, null included. The pump loop can be called again on the same vector, which goes on growing.
 * A forked run hands its text back through a memory file made before the fork, read once the child
 * has ended.
 */
#include "tests/tapclient_pump.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/fd_io.h"

namespace {

constexpr int POLL_STEP_MS = 1000;

// The pointers borrow from `args`, so they hold only while it lives and is unchanged.
std::vector<char *> argument_vector(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

} // namespace

tap_session *start_session(const std::vector<std::string> &args, const char *tapline)
{
    return tap_session_start(tapline, argument_vector(args).data());
}

tap_session *start_launched(const tap_launcher *launcher, const std::vector<std::string> &args)
{
    return tap_launcher_start(launcher, argument_vector(args).data());
}

int pump_until(tap_session *session, std::vector<seen_record> *records, const std::string &want)
{
    test_deadline deadline;
    int pumped = 1;
    // Tested before the first pump: records already holding `want` give 1 with nothing read.
    while (pumped == 1 &&
           (want.empty() || joined_output(*records).find(want) == std::string::npos)) {
        if (deadline.passed()) {
            ADD_FAILURE() << "no end of the stream, and no \"" << want << "\", in "
                          << deadline.seconds << " s";
            // Leaves `pumped` at 1, as if the stream were still open.
            break;
        }
        pollfd watched{tap_session_fd(session), POLLIN, 0};
        poll(&watched, 1, POLL_STEP_MS);
        pumped = tap_session_pump(session, collect_record, records);
    }
    return pumped;
}

void expect_whole_run(const std::vector<seen_record> &records, int status)
{
    // Leaves the function on a short stream, since front() and back() need a record.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front().kind, TAP_START);
    EXPECT_EQ(records.back().kind, TAP_EXIT);
    EXPECT_EQ(records.back().value, status);
    for (const seen_record &record : records)
        EXPECT_EQ(record.sender, records.front().sender);
}

std::string in_forked_editor(const std::function<std::string()> &editor, int seconds)
{
    int report = memory_file();
    pid_t pid = fork();
    EXPECT_NE(pid, -1);
    if (pid == 0) {
        std::string text = editor();
        // Ends the child without running the test program's exit handlers.
        _exit(write_all(report, text.data(), text.size()) == 0 ? 0 : 1);
    }
    if (pid != -1) {
        EXPECT_EQ(wait_program(pid, seconds), 0);
    }
    std::string text = file_contents(report);
    close(report);
    return text;
}
