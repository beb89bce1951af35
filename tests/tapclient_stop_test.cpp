// A stop that escalates: the job asked to end by the signal its kind of channel wants, a
// stopped job continued so that it can, and a job deaf to it killed at the end of the grace
// by the pump, which the session's descriptor wakes for without the editor's timer; and a
// finish after a stop that never waits past the grace. The editor has a SIGCHLD handler.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/exit_status.h"
#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

namespace {

// Long enough that a job which obeys ends well within it, however loaded the machine.
constexpr int LONG_GRACE_MS = 600000;
// Short, for a job that never obeys: only its end is waited for, never timed.
constexpr int SHORT_GRACE_MS = 50;

volatile sig_atomic_t children_ended = 0;

void count_child(int)
{
    children_ended = children_ended + 1;
}

struct stop_case : named_case {
    bool terminal;
    const char *command; // for sh -c; prints "ready" once it is set up
    int grace_ms;
    int status; // tapline's: the program's, or SIGKILL's for a job killed at the grace
    bool exit_record;
};

const stop_case STOP_CASES[] = {
    {"TerminateEndsAJobOnPipes", false, "echo ready; exec sleep 300", LONG_GRACE_MS,
     STATUS_SIGNAL_BASE + SIGTERM, true},
    {"AStoppedJobIsContinuedToEnd", false, "echo ready; kill -STOP $$; exec sleep 300",
     LONG_GRACE_MS, STATUS_SIGNAL_BASE + SIGTERM, true},
    {"HangupEndsAJobOnATerminal", true, "trap '' TERM; echo ready; exec sleep 300", LONG_GRACE_MS,
     STATUS_SIGNAL_BASE + SIGHUP, true},
    {"ADeafJobIsKilledAtTheGrace", false, "trap '' TERM; echo ready; while :; do sleep 1; done",
     SHORT_GRACE_MS, STATUS_SIGNAL_BASE + SIGKILL, false},
    {"ADeafJobOnATerminalIsKilled", true, "trap '' HUP; echo ready; while :; do sleep 1; done",
     SHORT_GRACE_MS, STATUS_SIGNAL_BASE + SIGKILL, false},
    {"NoGraceKillsAtOnce", false, "echo ready; exec sleep 300", 0, STATUS_SIGNAL_BASE + SIGKILL,
     false},
};

class TapclientStop : public case_test<stop_case> {
protected:
    void SetUp() override
    {
        struct sigaction counting = {};
        counting.sa_handler = count_child;
        sigemptyset(&counting.sa_mask);
        ASSERT_EQ(sigaction(SIGCHLD, &counting, &kept_), 0);
    }
    void TearDown() override { sigaction(SIGCHLD, &kept_, nullptr); }

    tap_session *start(bool terminal, const char *command)
    {
        tap_launcher *launcher = tap_launcher_new();
        EXPECT_NE(launcher, nullptr);
        if (launcher == nullptr)
            return nullptr;
        bool set = tap_launcher_set_server(launcher, TAPLINE_PATH) == 0 &&
                   (!terminal || tap_launcher_set_terminal(launcher, 80, 24) == 0);
        EXPECT_TRUE(set);
        tap_session *session = set ? start_launched(launcher, {"sh", "-c", command}) : nullptr;
        EXPECT_NE(session, nullptr) << std::strerror(errno);
        tap_launcher_free(launcher);
        return session;
    }

private:
    struct sigaction kept_ = {};
};

// The editor's loop polls the session alone and keeps no timer of its own.
TEST_P(TapclientStop, EndsTheJob)
{
    const stop_case &stop = GetParam();
    tap_session *session = start(stop.terminal, stop.command);
    ASSERT_NE(session, nullptr);
    std::vector<seen_record> records;
    ASSERT_EQ(pump_until(session, &records, "ready\n"), 1);
    if (std::strstr(stop.command, "STOP") != nullptr) {
        ASSERT_TRUE(await_state(tap_session_program_id(session), true));
    }
    EXPECT_EQ(tap_session_stop(session, stop.grace_ms), 0) << std::strerror(errno);
    pump_until(session, &records);
    EXPECT_EQ(!records.empty() && records.back().kind == TAP_EXIT, stop.exit_record);
    if (stop.exit_record) {
        expect_whole_run(records, stop.status);
    }
    EXPECT_EQ(tap_session_finish(session), stop.status);
}

INSTANTIATE_CASES(Jobs, TapclientStop, STOP_CASES);

// A finish after a stop waits the grace at most, even for a tapline that never ends of itself:
// here a stand-in deaf to everything but SIGKILL, which writes no record.
TEST_F(TapclientStop, FinishWaitsNoLongerThanTheGrace)
{
    char directory[] = "/tmp/tapclient-stop-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string tapline = std::string(directory) + "/deaf-tapline";
    {
        std::ofstream script(tapline);
        script << "#!/bin/sh\ntrap '' HUP INT QUIT TERM PIPE USR1 USR2\nexec sleep 300\n";
    }
    ASSERT_EQ(chmod(tapline.c_str(), 0700), 0);
    tap_session *session = start_session({"true"}, tapline.c_str());
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    EXPECT_EQ(tap_session_stop(session, SHORT_GRACE_MS), 0) << std::strerror(errno);
    EXPECT_EQ(tap_session_finish(session), STATUS_SIGNAL_BASE + SIGKILL);
    unlink(tapline.c_str());
    rmdir(directory);
}

// A job whose stream has ended cannot be stopped; a negative grace is refused.
TEST_F(TapclientStop, AnEndedJobGivesNoSuchProcess)
{
    tap_session *session = start(false, "exit 0");
    ASSERT_NE(session, nullptr);
    errno = 0;
    EXPECT_EQ(tap_session_stop(session, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    errno = 0;
    EXPECT_EQ(tap_session_stop(session, LONG_GRACE_MS), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(tap_session_finish(session), 0);
}

} // namespace
