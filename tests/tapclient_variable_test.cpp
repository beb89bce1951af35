// A launcher's variables, set over the editor's environment or a given one, and unset; and
// the end of what a program leaves of its process group, when asked for.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/fd_io.h"
#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/leftover_processes.h"
#include "tests/process_harness.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

namespace {

constexpr const char *SHOWN_NAME = "TAPCLIENT_TEST_SHOWN";

struct variable_case : named_case {
    std::vector<std::string> environment; // given to the launcher first; empty: the editor's
    std::vector<const char *> settings;   // name, value pairs, applied in turn
    bool inherited;     // the editor's TAPCLIENT_TEST_INHERITED reaches the program
    const char *output; // what /usr/bin/env prints of the test's names, but the inherited one
};

const variable_case VARIABLE_CASES[] = {
    {"OverTheEditorsOwn", {}, {"TAPCLIENT_TEST_SHOWN", "set"}, true, "TAPCLIENT_TEST_SHOWN=set\n"},
    {"SetTwiceTheLastStays",
     {},
     {"TAPCLIENT_TEST_SHOWN", "one", "TAPCLIENT_TEST_SHOWN", "two"},
     true,
     "TAPCLIENT_TEST_SHOWN=two\n"},
    {"UnsetFromTheEditorsOwn", {}, {"TAPCLIENT_TEST_INHERITED", nullptr}, false, ""},
    {"OverAGivenOne",
     {"TAPCLIENT_TEST_GIVEN=1"},
     {"TAPCLIENT_TEST_SHOWN", "2"},
     false,
     "TAPCLIENT_TEST_GIVEN=1\nTAPCLIENT_TEST_SHOWN=2\n"},
    {"UnsetFromAGivenOne",
     {"TAPCLIENT_TEST_GIVEN=1", "TAPCLIENT_TEST_SHOWN=gone"},
     {"TAPCLIENT_TEST_SHOWN", nullptr},
     false,
     "TAPCLIENT_TEST_GIVEN=1\n"},
};

using TapclientVariable = case_test<variable_case>;

// The test's own names among what the program's environment holds.
std::string test_entries(const std::string &env_output)
{
    std::string kept;
    std::size_t at = 0;
    while (at < env_output.size()) {
        std::size_t end = env_output.find('\n', at);
        std::string line = env_output.substr(at, end - at);
        if (line.rfind("TAPCLIENT_TEST_", 0) == 0)
            kept += line + "\n";
        at = end == std::string::npos ? env_output.size() : end + 1;
    }
    return kept;
}

TEST_P(TapclientVariable, ReachesTheProgram)
{
    const variable_case &test = GetParam();
    ASSERT_EQ(setenv("TAPCLIENT_TEST_INHERITED", "from the editor", 1), 0);
    tap_launcher *launcher = tap_launcher_new();
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(tap_launcher_set_server(launcher, TAPLINE_PATH), 0);
    std::vector<char *> given;
    for (const std::string &entry : test.environment)
        given.push_back(const_cast<char *>(entry.c_str()));
    given.push_back(nullptr);
    if (!test.environment.empty()) {
        ASSERT_EQ(tap_launcher_set_environment(launcher, given.data()), 0);
    }
    for (std::size_t i = 0; i + 1 < test.settings.size(); i += 2) {
        ASSERT_EQ(tap_launcher_set_variable(launcher, test.settings[i], test.settings[i + 1]), 0)
            << std::strerror(errno);
    }
    tap_session *session = start_launched(launcher, {"/usr/bin/env"});
    tap_launcher_free(launcher);
    unsetenv("TAPCLIENT_TEST_INHERITED");
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 0);
    EXPECT_EQ(tap_session_finish(session), 0);
    std::string wanted = test.output;
    if (test.inherited)
        wanted = "TAPCLIENT_TEST_INHERITED=from the editor\n" + wanted;
    EXPECT_EQ(test_entries(joined_output(records)), wanted);
}

INSTANTIATE_CASES(Settings, TapclientVariable, VARIABLE_CASES);

TEST(TapclientVariableMisuse, ANameMustBeOneName)
{
    tap_launcher *launcher = tap_launcher_new();
    ASSERT_NE(launcher, nullptr);
    for (const char *name : {"", "A=B", static_cast<const char *>(nullptr)}) {
        errno = 0;
        EXPECT_EQ(tap_launcher_set_variable(launcher, name, "x"), -1) << (name ? name : "NULL");
        EXPECT_EQ(errno, EINVAL);
    }
    for (int end : {-1, 2}) {
        errno = 0;
        EXPECT_EQ(tap_launcher_set_end_leftovers(launcher, end), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    tap_launcher_free(launcher);
    EXPECT_EQ(tap_launcher_set_variable(nullptr, SHOWN_NAME, "x"), -1);
}

struct leftover_case : named_case {
    int end;       // the launcher's setting
    bool survives; // the background sleep still runs after the exit record
};

const leftover_case LEFTOVER_CASES[] = {
    {"LeftRunningByDefault", 0, true},
    {"EndedWhenAskedFor", 1, false},
};

using TapclientLeftovers = subreaper_case_test<leftover_case>;

// A shell that exits leaving a background sleep in its process group, on pipes.
TEST_P(TapclientLeftovers, TheBackgroundChildOfAnEndedProgram)
{
    tap_launcher *launcher = tap_launcher_new();
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(tap_launcher_set_server(launcher, TAPLINE_PATH), 0);
    ASSERT_EQ(tap_launcher_set_end_leftovers(launcher, GetParam().end), 0);
    tap_session *session =
        start_launched(launcher, {"bash", "-c", "sleep 300 & echo $!; echo up; exit 3"});
    tap_launcher_free(launcher);
    ASSERT_NE(session, nullptr) << std::strerror(errno);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    expect_whole_run(records, 3);
    EXPECT_EQ(tap_session_finish(session), 3);
    std::vector<pid_t> ids = listed_ids(joined_output(records));
    ASSERT_EQ(ids.size(), 1u);
    if (GetParam().survives) {
        EXPECT_EQ(kill(ids[0], 0), 0) << "the sleep was ended";
        kill(ids[0], SIGKILL);
    }
    EXPECT_TRUE(ends_in_time(ids[0]));
}

INSTANTIATE_CASES(Settings, TapclientLeftovers, LEFTOVER_CASES);

} // namespace
