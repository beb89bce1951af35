// Sessions started by a launcher: the directory, the environment and the pace each session
// gets, why a start failed, and a callback that calls back into its own session.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

namespace {

// A scratch directory holding a script, `found`, that prints "found", and a file that is
// not executable; removed at the end of the test.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        char pattern[] = "/tmp/tapclient-launcher-XXXXXX";
        const char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made != nullptr ? made : "/nonexistent";
        write_file("found", "#!/bin/sh\necho found\n", 0755);
        write_file("plain", "not a program\n", 0644);
    }
    ~ScratchDirectory() { std::filesystem::remove_all(path); }
    std::string file(const char *name) const { return path + "/" + name; }

    std::string path;

private:
    void write_file(const char *name, const char *text, mode_t mode) const
    {
        std::ofstream(file(name)) << text;
        chmod(file(name).c_str(), mode);
    }
};

struct launcher_free {
    void operator()(tap_launcher *launcher) const { tap_launcher_free(launcher); }
};
using launcher_owner = std::unique_ptr<tap_launcher, launcher_free>;

launcher_owner new_launcher()
{
    launcher_owner launcher(tap_launcher_new());
    EXPECT_NE(launcher, nullptr);
    if (launcher != nullptr) {
        EXPECT_EQ(tap_launcher_set_server(launcher.get(), TAPLINE_PATH), 0);
    }
    return launcher;
}

// What the launcher is given; "@" in a directory, an environment entry or an argument stands
// for the scratch directory.
struct launcher_case : named_case {
    const char *directory;                // nullptr: not set
    std::vector<std::string> environment; // empty: not set
    int pace_ms;                          // -1: not set
    std::vector<std::string> program;
    std::string output; // "@" for the scratch directory
};

std::string placed(std::string text, const std::string &directory)
{
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, directory);
    return text;
}

// The program's environment, one entry per line; and that of its parent, tapline.
const std::vector<std::string> PRINTS_ENVIRONMENT = {"/usr/bin/env"};
const std::vector<std::string> PRINTS_PACE = {
    "/bin/sh", "-c",
    "echo program ${TAPLINE_POLL_MS-unset}; tr '\\0' '\\n' </proc/$PPID/environ | "
    "grep TAPLINE_POLL_MS || echo tapline unset"};

const launcher_case LAUNCHER_CASES[] = {
    {"Directory", "@", {}, -1, {"/bin/sh", "-c", "pwd -P"}, "@\n"},
    {"ExactEnvironment",
     nullptr,
     {"A=1", "B=two words", "PATH=/nonexistent"},
     -1,
     PRINTS_ENVIRONMENT,
     "A=1\nB=two words\nPATH=/nonexistent\n"},
    {"ProgramFoundOnTheGivenPath", nullptr, {"PATH=/nonexistent:@"}, -1, {"found"}, "found\n"},
    {"RelativeProgramFromTheDirectory", "@", {}, -1, {"./found"}, "found\n"},
    {"PaceForTaplineAlone", nullptr, {}, 0, PRINTS_PACE, "program unset\nTAPLINE_POLL_MS=0\n"},
    {"NoFixedPaceUnlessSet", nullptr, {}, -1, PRINTS_PACE, "program unset\nTAPLINE_POLL_MS=0\n"},
    {"DesignedPaceWhenAsked", nullptr, {}, 75, PRINTS_PACE, "program unset\nTAPLINE_POLL_MS=75\n"},
    // The default replaces a pace in the environment given, as a pace set does.
    {"NoFixedPaceInAGivenEnvironment",
     nullptr,
     {"PATH=/usr/bin:/bin", "TAPLINE_POLL_MS=9"},
     -1,
     PRINTS_PACE,
     "program unset\nTAPLINE_POLL_MS=0\n"},
    {"PaceWithAGivenEnvironment",
     nullptr,
     {"A=1", "TAPLINE_POLL_MS=9"},
     75,
     PRINTS_ENVIRONMENT,
     "A=1\n"},
};

using TapclientLauncher = case_test<launcher_case>;

TEST_P(TapclientLauncher, StartsTheSessionAsSet)
{
    const launcher_case &c = GetParam();
    ScratchDirectory scratch;
    launcher_owner launcher = new_launcher();
    ASSERT_NE(launcher, nullptr);
    if (c.directory != nullptr) {
        std::string directory = placed(c.directory, scratch.path);
        ASSERT_EQ(tap_launcher_set_directory(launcher.get(), directory.c_str()), 0);
    }
    std::vector<std::string> entries;
    for (const std::string &entry : c.environment)
        entries.push_back(placed(entry, scratch.path));
    std::vector<char *> environment;
    for (std::string &entry : entries)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    if (!c.environment.empty()) {
        ASSERT_EQ(tap_launcher_set_environment(launcher.get(), environment.data()), 0);
    }
    // The launcher keeps copies: what it was given may change at once.
    for (std::string &entry : entries)
        entry.assign(entry.size(), 'x');
    if (c.pace_ms != -1) {
        ASSERT_EQ(tap_launcher_set_poll_interval(launcher.get(), c.pace_ms), 0);
    }
    tap_session *session = start_launched(launcher.get(), c.program);
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    EXPECT_EQ(joined_output(records), placed(c.output, scratch.path));
    expect_whole_run(records, 0);
    EXPECT_EQ(tap_session_reason(session), nullptr);
    EXPECT_EQ(tap_session_finish(session), 0);
}

INSTANTIATE_CASES(Settings, TapclientLauncher, LAUNCHER_CASES);

// tap_session_start has the launcher's default pace, whatever pace the editor's own
// environment carries.
TEST(TapclientDefaultPace, OfASessionStartedWithoutALauncher)
{
    for (const char *editors : {static_cast<const char *>(nullptr), "75"}) {
        if (editors != nullptr)
            setenv("TAPLINE_POLL_MS", editors, 1);
        else
            unsetenv("TAPLINE_POLL_MS");
        tap_session *session = start_session(PRINTS_PACE);
        unsetenv("TAPLINE_POLL_MS");
        ASSERT_NE(session, nullptr) << std::strerror(errno);
        std::vector<seen_record> records;
        EXPECT_EQ(pump_until(session, &records), 0);
        EXPECT_EQ(joined_output(records), "program unset\nTAPLINE_POLL_MS=0\n")
            << (editors != nullptr ? editors : "none");
        EXPECT_EQ(tap_session_finish(session), 0);
    }
}

// An editor that has cleared its environment (environ is then a null pointer) has an empty
// one: its session's program gets none but what the launcher sets for tapline.
TEST(TapclientLauncherEnvironment, OfAnEditorWithNoneIsEmpty)
{
    std::string report = in_forked_editor(
        [] {
            if (clearenv() != 0)
                return std::string("clearenv failed");
            tap_session *session = start_session(PRINTS_PACE);
            if (session == nullptr)
                return std::string("no session: ") + std::strerror(errno);
            std::vector<seen_record> records;
            int pumped = pump_until(session, &records);
            int status = tap_session_finish(session);
            return joined_output(records) + "pump " + std::to_string(pumped) + ", status " +
                   std::to_string(status);
        },
        TEST_DEADLINE_SECONDS);
    EXPECT_EQ(report, "program unset\nTAPLINE_POLL_MS=0\npump 0, status 0");
}

// A directory that cannot be entered fails the start, as a missing tapline does.
struct refused_case : named_case {
    const char *directory; // "@" for the scratch directory
    int error;
};

const refused_case REFUSED_CASES[] = {
    {"MissingDirectory", "/nonexistent/directory", ENOENT},
    {"NotADirectory", "@/plain", ENOTDIR},
};

using TapclientLauncherRefused = case_test<refused_case>;

TEST_P(TapclientLauncherRefused, GivesNoSessionAndTheReason)
{
    ScratchDirectory scratch;
    launcher_owner launcher = new_launcher();
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(tap_launcher_set_directory(launcher.get(),
                                         placed(GetParam().directory, scratch.path).c_str()),
              0);
    errno = 0;
    EXPECT_EQ(start_launched(launcher.get(), {"true"}), nullptr);
    EXPECT_EQ(errno, GetParam().error);
}

INSTANTIATE_CASES(Directories, TapclientLauncherRefused, REFUSED_CASES);

TEST(TapclientLauncherMisuse, SettersRefuseWhatIsOutOfRange)
{
    launcher_owner launcher = new_launcher();
    ASSERT_NE(launcher, nullptr);
    for (int milliseconds : {-1, 76, INT_MIN, INT_MAX}) {
        errno = 0;
        EXPECT_EQ(tap_launcher_set_poll_interval(launcher.get(), milliseconds), -1) << milliseconds;
        EXPECT_EQ(errno, EINVAL);
    }
    char *none[] = {nullptr};
    errno = 0;
    EXPECT_EQ(tap_launcher_set_server(nullptr, "x"), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(tap_launcher_set_directory(nullptr, "/"), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(tap_launcher_set_environment(nullptr, none), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(tap_launcher_set_poll_interval(nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(tap_launcher_start(nullptr, none), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(tap_launcher_start(launcher.get(), none), nullptr);
    EXPECT_EQ(errno, EINVAL);
    tap_launcher_free(nullptr);
}

// One launcher starts several sessions, and may go while they run.
TEST(TapclientLauncherSessions, OutliveTheirLauncher)
{
    launcher_owner launcher = new_launcher();
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(tap_launcher_set_directory(launcher.get(), "/"), 0);
    std::vector<tap_session *> sessions;
    for (int i = 0; i < 3; ++i) {
        sessions.push_back(start_launched(launcher.get(), {"/bin/sh", "-c", "read line; pwd"}));
        ASSERT_NE(sessions.back(), nullptr) << std::strerror(errno);
    }
    launcher.reset();
    for (tap_session *session : sessions) {
        EXPECT_EQ(tap_session_close_input(session), 0);
        std::vector<seen_record> records;
        EXPECT_EQ(pump_until(session, &records), 0);
        EXPECT_EQ(joined_output(records), "/\n");
        EXPECT_EQ(tap_session_finish(session), 0);
    }
}

// Why a start failed, as tapline gave it, by the time the error record is handed out.
struct reason_case : named_case {
    const char *program; // "@" for the scratch directory
    const char *reason;
};

const reason_case REASON_CASES[] = {
    {"Missing", "/nonexistent/program", "/nonexistent/program: No such file or directory"},
    {"NotOnPath", "tapclient-no-such-program",
     "tapclient-no-such-program: No such file or directory"},
    {"ADirectory", "@", "@: Permission denied"},
    {"NotExecutable", "@/plain", "@/plain: Permission denied"},
};

using TapclientReason = case_test<reason_case>;

// The reason each record found when it was handed out.
struct reason_seen {
    tap_session *session;
    std::vector<seen_record> records;
    std::vector<std::string> reasons;
};

void keep_reason(const tap_record *record, void *context)
{
    auto *seen = static_cast<reason_seen *>(context);
    collect_record(record, &seen->records);
    const char *reason = tap_session_reason(seen->session);
    seen->reasons.push_back(reason != nullptr ? reason : "(none)");
}

TEST_P(TapclientReason, IsThereWithTheErrorRecord)
{
    ScratchDirectory scratch;
    std::string program = placed(GetParam().program, scratch.path);
    tap_session *session = start_session({program});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    EXPECT_EQ(tap_session_reason(session), nullptr);
    reason_seen seen{session, {}, {}};
    test_deadline deadline;
    int pumped = 1;
    while (pumped == 1 && !deadline.passed())
        pumped = tap_session_pump(session, keep_reason, &seen);
    EXPECT_EQ(pumped, 0);
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0].kind, TAP_ERROR);
    std::string reason = placed(GetParam().reason, scratch.path);
    EXPECT_EQ(seen.reasons[0], reason);
    ASSERT_NE(tap_session_reason(session), nullptr);
    EXPECT_EQ(tap_session_reason(session), reason);
    EXPECT_EQ(tap_session_finish(session), 254);
}

INSTANTIATE_CASES(Starts, TapclientReason, REASON_CASES);

// A program name as long as the kernel allows an argument comes back in tapline's reason
// line: the start must still end in its error record, the name cut so that the line fits what
// the session keeps, and the system's reason kept whole, rather than tapline waiting for ever
// on a full standard error.
TEST(TapclientReason, OfALongNameIsCutAndTheStartEnds)
{
    constexpr std::size_t LONGEST_ARGUMENT = 131071; // MAX_ARG_STRLEN less its NUL
    std::string program(LONGEST_ARGUMENT, 'a');
    tap_session *session = start_session({program});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    reason_seen seen{session, {}, {}};
    // Pumped only when the channel has news, as an editor's poll loop does.
    int pumped = 1;
    pollfd watched{tap_session_fd(session), POLLIN, 0};
    test_deadline deadline;
    while (pumped == 1 && poll(&watched, 1, deadline.milliseconds_left()) == 1)
        pumped = tap_session_pump(session, keep_reason, &seen);
    EXPECT_EQ(pumped, 0) << "no end of the stream in " << deadline.seconds << " s";
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0].kind, TAP_ERROR);
    // tapline's message and its whole reason line: "tapline: ", as much of the name as fits,
    // ": ", the reason, a newline.
    const std::string why = std::string(": ") + std::strerror(ENAMETOOLONG);
    const std::size_t kept = 4096 - SPAWN_FAILED.size() - std::strlen("tapline: ") - why.size() - 1;
    EXPECT_EQ(seen.reasons[0], program.substr(0, kept) + why);
    EXPECT_EQ(tap_session_finish(session), 254);
}

// What a callback tried on its own session, and what it got.
struct reentry {
    tap_session *session;
    std::vector<seen_record> records;
    int refused = 0;  // pumps and finishes that gave -1 with EBUSY
    int other = 0;    // anything else they gave
    int answered = 0; // sends that took their byte
};

void call_back_in(const tap_record *record, void *context)
{
    auto *state = static_cast<reentry *>(context);
    collect_record(record, &state->records);
    for (int result : {tap_session_pump(state->session, collect_record, &state->records),
                       tap_session_finish(state->session)}) {
        if (result == -1 && errno == EBUSY)
            ++state->refused;
        else
            ++state->other;
    }
    if (record->kind == TAP_START && tap_session_send(state->session, "y\n", 2) == 2)
        ++state->answered;
}

// A callback that pumps or finishes its own session is refused and changes nothing, however
// much waits on the channel; answering the program from there is fine.
TEST(TapclientReentry, PumpAndFinishAreRefusedSendIsNot)
{
    launcher_owner launcher = new_launcher();
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(tap_launcher_set_poll_interval(launcher.get(), 0), 0);
    tap_session *session = start_launched(
        launcher.get(), {"/bin/sh", "-c", "read answer; yes $answer | head -c 20000"});
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    reentry state{session, {}, 0, 0, 0};
    // Much output gathers on the channel before the first pump.
    pollfd watched{tap_session_fd(session), POLLIN, 0};
    poll(&watched, 1, 1000);
    test_deadline deadline;
    int pumped = 1;
    while (pumped == 1 && !deadline.passed()) {
        poll(&watched, 1, 1000);
        pumped = tap_session_pump(session, call_back_in, &state);
    }
    EXPECT_EQ(pumped, 0) << tap_session_problem(session, nullptr);
    EXPECT_EQ(state.answered, 1);
    EXPECT_EQ(state.other, 0);
    EXPECT_EQ(state.refused, 2 * static_cast<int>(state.records.size()));
    std::string lines;
    for (int i = 0; i < 10000; ++i)
        lines += "y\n";
    EXPECT_EQ(joined_output(state.records), lines);
    expect_whole_run(state.records, 0);
    EXPECT_EQ(tap_session_finish(session), 0);
}

} // namespace
