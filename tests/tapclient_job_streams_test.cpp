// What a language server's host asks of a session: its standard error apart, no input, the
// job's events and its wait status. The switches' travel to tapline and no further, null input
// end to end, and streams by hand from a stand-in for tapline for what tapline writes only in
// rare cases.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"
#include "tests/tapclient_streams.h"

namespace {

struct launcher_free {
    void operator()(tap_launcher *launcher) const { tap_launcher_free(launcher); }
};
using launcher_owner = std::unique_ptr<tap_launcher, launcher_free>;

launcher_owner new_launcher(const char *tapline = TAPLINE_PATH)
{
    launcher_owner launcher(tap_launcher_new());
    EXPECT_NE(launcher, nullptr);
    if (launcher != nullptr) {
        EXPECT_EQ(tap_launcher_set_server(launcher.get(), tapline), 0);
    }
    return launcher;
}

using flag_setter = int (*)(tap_launcher *, int);

struct setter_case : named_case {
    flag_setter set;
};

const setter_case SETTER_CASES[] = {
    {"SeparateErrors", tap_launcher_set_separate_errors},
    {"NullInput", tap_launcher_set_null_input},
    {"JobEvents", tap_launcher_set_job_events},
};

using TapclientJobSetters = case_test<setter_case>;

TEST_P(TapclientJobSetters, TakeZeroAndOneAlone)
{
    launcher_owner launcher = new_launcher();
    ASSERT_NE(launcher, nullptr);
    for (int value : {0, 1, 0}) {
        EXPECT_EQ(GetParam().set(launcher.get(), value), 0) << value;
    }
    for (int value : {-1, 2, 256}) {
        errno = 0;
        EXPECT_EQ(GetParam().set(launcher.get(), value), -1) << value;
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    EXPECT_EQ(GetParam().set(nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

INSTANTIATE_CASES(Setters, TapclientJobSetters, SETTER_CASES);

// Whichever of the two comes second is refused, and the launcher keeps the first.
TEST(TapclientNullInput, AndATerminalRefuseEachOther)
{
    launcher_owner launcher = new_launcher();
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(tap_launcher_set_terminal(launcher.get(), 80, 24), 0);
    errno = 0;
    EXPECT_EQ(tap_launcher_set_null_input(launcher.get(), 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(tap_launcher_set_null_input(launcher.get(), 0), 0);
    ASSERT_EQ(tap_launcher_set_terminal(launcher.get(), 0, 0), 0);
    ASSERT_EQ(tap_launcher_set_null_input(launcher.get(), 1), 0);
    errno = 0;
    EXPECT_EQ(tap_launcher_set_terminal(launcher.get(), 80, 24), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(tap_launcher_set_terminal(launcher.get(), 0, 0), 0);
}

// The program reads end of file at once from /dev/null, and the session has no input at all.
TEST(TapclientNullInput, ProgramReadsNothingAndSendIsRefused)
{
    launcher_owner launcher = new_launcher();
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(tap_launcher_set_null_input(launcher.get(), 1), 0);
    tap_session *session =
        start_launched(launcher.get(), {"/bin/sh", "-c", "cat; readlink /proc/self/fd/0"});
    ASSERT_NE(session, nullptr);
    errno = 0;
    EXPECT_EQ(tap_session_send(session, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(tap_session_input_fd(session), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(tap_session_close_input(session), -1);
    EXPECT_EQ(errno, EBADF);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 0);
    EXPECT_EQ(joined_output(records), "/dev/null\n");
    EXPECT_EQ(tap_session_finish(session), 0);
}

// tapline is asked for each switch in its environment, and takes it out again: the program's
// environment is the editor's as it was, and one the editor's own environment holds is
// replaced by the launcher's setting.
struct switch_case : named_case {
    int separate_errors;
    int job_events;
    std::string tapline_sees;
};

const switch_case SWITCH_CASES[] = {
    {"FullStatusAlways", 0, 0, "TAPLINE_FULL_STATUS=1\n"},
    {"SeparateErrors", 1, 0, "TAPLINE_FULL_STATUS=1\nTAPLINE_SEPARATE_ERRORS=1\n"},
    {"JobEvents", 0, 1, "TAPLINE_FULL_STATUS=1\nTAPLINE_JOB_EVENTS=1\n"},
    {"Both", 1, 1, "TAPLINE_FULL_STATUS=1\nTAPLINE_SEPARATE_ERRORS=1\nTAPLINE_JOB_EVENTS=1\n"},
};

using TapclientJobSwitches = case_test<switch_case>;

TEST_P(TapclientJobSwitches, ReachTaplineAloneNotTheProgram)
{
    const switch_case &c = GetParam();
    launcher_owner launcher = new_launcher();
    ASSERT_NE(launcher, nullptr);
    std::vector<std::string> entries = {"PATH=/usr/bin:/bin", "TAPLINE_SEPARATE_ERRORS=1",
                                        "TAPLINE_JOB_EVENTS=1", "TAPLINE_FULL_STATUS=2"};
    std::vector<char *> environment;
    for (std::string &entry : entries)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    ASSERT_EQ(tap_launcher_set_environment(launcher.get(), environment.data()), 0);
    ASSERT_EQ(tap_launcher_set_separate_errors(launcher.get(), c.separate_errors), 0);
    ASSERT_EQ(tap_launcher_set_job_events(launcher.get(), c.job_events), 0);
    tap_session *session = start_launched(
        launcher.get(), {"/bin/sh", "-c",
                         "env | grep '^TAPLINE_' | grep -v POLL; echo --; tr '\\0' '\\n' "
                         "</proc/$PPID/environ | grep '^TAPLINE_' | grep -v POLL"});
    ASSERT_NE(session, nullptr);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 0);
    EXPECT_EQ(joined_output(records), "--\n" + c.tapline_sees);
    EXPECT_EQ(tap_session_finish(session), 0);
}

INSTANTIATE_CASES(Switches, TapclientJobSwitches, SWITCH_CASES);

// A stand-in for tapline that writes a stream by hand and ends: records seen through a session
// that tapline writes only in rare cases. Removed at the end of the test.
class hand_stream {
public:
    hand_stream()
    {
        char pattern[] = "/tmp/tapclient-hand-stream-XXXXXX";
        const char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        directory = made != nullptr ? made : "/nonexistent";
        std::ofstream(tapline()) << "#!/bin/sh\nexec cat \"$(dirname \"$0\")/stream\"\n";
        chmod(tapline().c_str(), 0755);
    }
    ~hand_stream() { std::filesystem::remove_all(directory); }
    hand_stream(const hand_stream &) = delete;
    hand_stream &operator=(const hand_stream &) = delete;
    std::string tapline() const { return directory + "/tapline"; }

    // Runs a session over `stream`, noting the wait status as the exit record is delivered.
    int run(const std::string &stream)
    {
        std::ofstream(directory + "/stream", std::ios::binary) << stream;
        session = start_session({"program"}, tapline().c_str());
        EXPECT_NE(session, nullptr);
        if (session == nullptr)
            return -1;
        test_deadline deadline;
        int pumped = 1;
        while (pumped == 1 && !deadline.passed()) {
            pollfd watched{tap_session_fd(session), POLLIN, 0};
            poll(&watched, 1, 1000);
            pumped = tap_session_pump(session, see_record, this);
        }
        EXPECT_FALSE(deadline.passed());
        return pumped;
    }

    static void see_record(const tap_record *record, void *context)
    {
        auto *self = static_cast<hand_stream *>(context);
        collect_record(record, &self->records);
        if (record->kind == TAP_EXIT) {
            errno = 0;
            self->at_exit = tap_session_wait_status(self->session, &self->status_at_exit);
            self->error_at_exit = errno;
        }
    }

    int finish() { return session != nullptr ? tap_session_finish(session) : -1; }

    std::string directory;
    tap_session *session = nullptr;
    std::vector<seen_record> records;
    int at_exit = 1;
    int status_at_exit = 0;
    int error_at_exit = 0;
};

TEST(TapclientHandStream, WaitStatusIsThereFromTheExitRecordOn)
{
    hand_stream hand;
    constexpr int SEGV_WITH_CORE = SIGSEGV | 0x80;
    std::string stream = start_rec(7, 1) + extended_rec(7, KIND_PROGRAM_ID, le32(70000)) +
                         extended_rec(7, KIND_WAIT_STATUS, le32(SEGV_WITH_CORE)) +
                         exit_rec(7, 128 + SIGSEGV);
    EXPECT_EQ(hand.run(stream), 0);
    EXPECT_EQ(hand.at_exit, 0);
    EXPECT_EQ(hand.status_at_exit, SEGV_WITH_CORE);
    int status = 0;
    ASSERT_EQ(tap_session_wait_status(hand.session, &status), 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_TRUE(WCOREDUMP(status));
    EXPECT_EQ(hand.finish(), 0);
}

// What tapline sent when it ended the job itself is a TAP_ERROR in the stream's middle, the
// session's reason; the stream still ends soundly.
TEST(TapclientHandStream, JobProblemIsTheReasonAndTheStreamGoesOn)
{
    hand_stream hand;
    std::string stream = start_rec(7, 1) + extended_rec(7, KIND_STDERR, "log\n") +
                         extended_rec(7, KIND_JOB_PROBLEM, "bad control record") +
                         extended_rec(7, KIND_JOB_PROBLEM, "a later one") +
                         extended_rec(7, KIND_WAIT_STATUS, le32(SIGKILL)) +
                         exit_rec(7, 128 + SIGKILL);
    EXPECT_EQ(hand.run(stream), 0);
    std::vector<seen_record> expected = {{TAP_START, 7, 1, ""},
                                         {TAP_STDERR, 7, 0, "log\n"},
                                         {TAP_ERROR, 7, 0, "bad control record"},
                                         {TAP_ERROR, 7, 0, "a later one"},
                                         {TAP_EXIT, 7, 128 + SIGKILL, ""}};
    EXPECT_EQ(hand.records, expected);
    ASSERT_NE(tap_session_reason(hand.session), nullptr);
    EXPECT_STREQ(tap_session_reason(hand.session), "bad control record");
    EXPECT_EQ(hand.status_at_exit, SIGKILL);
    EXPECT_EQ(hand.finish(), 0);
}

// The errno says why there is no wait status: a stream without one, a stream that broke first.
struct no_status_case : named_case {
    std::string stream;
    int pumped;
    int error;
};

const no_status_case NO_STATUS_CASES[] = {
    {"StreamWithoutOne", start_rec(7, 1) + exit_rec(7, 0), 0, ENODATA},
    {"BrokenBeforeTheExit", start_rec(7, 1) + extended_rec(7, 9, ""), -1, EPROTO},
    {"ExtendedBeforeTheStart", extended_rec(7, KIND_STDERR, "x") + start_rec(7, 1), -1, EPROTO},
    {"AfterAnErrorRecord", data_rec(7, "tapline: spawn failed.\n"), 0, ESRCH},
};

using TapclientHandStreamWithout = case_test<no_status_case>;

TEST_P(TapclientHandStreamWithout, WaitStatusSaysWhy)
{
    const no_status_case &c = GetParam();
    hand_stream hand;
    EXPECT_EQ(hand.run(c.stream), c.pumped);
    int status = 0;
    errno = 0;
    EXPECT_EQ(tap_session_wait_status(hand.session, &status), -1);
    EXPECT_EQ(errno, c.error);
    hand.finish();
}

INSTANTIATE_CASES(Streams, TapclientHandStreamWithout, NO_STATUS_CASES);

// Before the end EAGAIN; from the exit record on, the status tapline's wait gave.
TEST(TapclientWaitStatus, BeforeAndAfterTheEnd)
{
    tap_session *session = start_session({"/bin/sh", "-c", "exit 3"});
    ASSERT_NE(session, nullptr);
    int status = 0;
    errno = 0;
    EXPECT_EQ(tap_session_wait_status(session, &status), -1);
    EXPECT_EQ(errno, EAGAIN);
    errno = 0;
    EXPECT_EQ(tap_session_wait_status(session, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(tap_session_wait_status(nullptr, &status), -1);
    EXPECT_EQ(errno, EINVAL);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 3);
    ASSERT_EQ(tap_session_wait_status(session, &status), 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(tap_session_finish(session), 3);
}

} // namespace
