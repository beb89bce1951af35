// Input the session queues: taken whole or not at all within its bound, written as the input
// takes it by flushes and pumps, its end following the bytes, one framed message at a time,
// on pipes and on a terminal.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/exit_status.h"
#include "common/fd_io.h"
#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

namespace {

constexpr int POLL_STEP_MS = 1000;
constexpr int STATE_STEP_MS = 10;
// Far more than a pipe or a terminal holds, so that most of it waits in the queue.
constexpr std::size_t LARGE_INPUT = 512 * 1024;
constexpr const char *PYTHON_PATH = "/usr/bin/python3";

struct queue_setup {
    int columns = 0; // 0 and 0: pipes
    int rows = 0;
    std::size_t limit = 0; // 0: the default
    bool keep_cr = false;
};

tap_session *start_queued(const queue_setup &setup, const std::vector<std::string> &args)
{
    tap_launcher *launcher = tap_launcher_new();
    EXPECT_NE(launcher, nullptr);
    if (launcher == nullptr)
        return nullptr;
    bool set = tap_launcher_set_server(launcher, TAPLINE_PATH) == 0 &&
               tap_launcher_set_terminal(launcher, setup.columns, setup.rows) == 0 &&
               (setup.limit == 0 || tap_launcher_set_input_limit(launcher, setup.limit) == 0) &&
               tap_launcher_set_keep_carriage_returns(launcher, setup.keep_cr ? 1 : 0) == 0;
    EXPECT_TRUE(set) << std::strerror(errno);
    tap_session *session = set ? start_launched(launcher, args) : nullptr;
    EXPECT_NE(session, nullptr) << std::strerror(errno);
    tap_launcher_free(launcher);
    return session;
}

// An editor's loop over both descriptors: the input watched while bytes are queued, flushed
// when it has room, records pumped, until the stream ends or the output holds `want`.
int drive(tap_session *session, std::vector<seen_record> *records, const std::string &want = "")
{
    test_deadline deadline;
    int pumped = 1;
    while (pumped == 1 &&
           (want.empty() || joined_output(*records).find(want) == std::string::npos)) {
        if (deadline.passed()) {
            ADD_FAILURE() << "no end and no \"" << want << "\"; queued "
                          << tap_session_queued(session);
            break;
        }
        pollfd watched[2] = {{tap_session_fd(session), POLLIN, 0}, {-1, POLLOUT, 0}};
        if (tap_session_queued(session) > 0)
            watched[1].fd = tap_session_input_fd(session);
        poll(watched, 2, POLL_STEP_MS);
        if (watched[1].revents != 0) {
            EXPECT_EQ(tap_session_flush(session), 0) << std::strerror(errno);
        }
        pumped = tap_session_pump(session, collect_record, records);
    }
    return pumped;
}

std::string large_input()
{
    std::string input;
    for (int line = 0; input.size() < LARGE_INPUT; ++line)
        input += std::to_string(line) + std::string(70, '.') + "\n";
    return input;
}

struct ending_case : named_case {
    int columns;
    int rows;
    bool editor_flushes; // else the pumps alone write the queue, as the echoed output wakes them
};

const ending_case ENDING_CASES[] = {
    {"OnPipes", 0, 0, true},
    {"OnATerminal", 80, 24, true},
    {"OnPipesByThePumps", 0, 0, false},
};

using TapclientQueueEnd = case_test<ending_case>;

// Far more than the input holds is taken at once; each byte reaches `cat` once and in order,
// and the end of input asked for at once follows the last of them, so `cat` ends soundly.
TEST_P(TapclientQueueEnd, TheEndFollowsEveryQueuedByte)
{
    tap_session *session = start_queued({GetParam().columns, GetParam().rows}, {"cat"});
    ASSERT_NE(session, nullptr);
    std::string input = large_input();
    ASSERT_EQ(tap_session_queue(session, input.data(), input.size()), 0) << std::strerror(errno);
    EXPECT_GT(tap_session_queued(session), 0u);
    EXPECT_EQ(tap_session_close_input(session), 0) << std::strerror(errno);
    std::vector<seen_record> records;
    if (GetParam().editor_flushes) {
        EXPECT_EQ(drive(session, &records), 0) << tap_session_problem(session, nullptr);
    } else {
        EXPECT_EQ(pump_until(session, &records), 0) << tap_session_problem(session, nullptr);
    }
    EXPECT_EQ(tap_session_queued(session), 0u);
    EXPECT_TRUE(joined_output(records) == input) << joined_output(records).size();
    expect_whole_run(records, 0);
    EXPECT_EQ(tap_session_finish(session), 0);
}

INSTANTIATE_CASES(Channels, TapclientQueueEnd, ENDING_CASES);

// With a small bound, a piece that would pass it is refused whole and nothing of it goes;
// a message is refused whole when its header and body together would pass it.
TEST(TapclientQueue, APieceBeyondTheBoundIsRefusedWhole)
{
    tap_session *session = start_queued({0, 0, 32, true}, {"cat"});
    ASSERT_NE(session, nullptr);
    std::string body(16, 'b'); // 16 bytes, 36 with "Content-Length: 16\r\n\r\n"
    errno = 0;
    EXPECT_EQ(tap_session_send_message(session, body.data(), body.size()), -1);
    EXPECT_EQ(errno, ENOBUFS);
    std::string too_many(33, 'x');
    errno = 0;
    EXPECT_EQ(tap_session_queue(session, too_many.data(), too_many.size()), -1);
    EXPECT_EQ(errno, ENOBUFS);
    EXPECT_EQ(tap_session_queue(session, "fits\n", 5), 0) << std::strerror(errno);
    EXPECT_EQ(tap_session_send_message(session, "{}", 2), 0) << std::strerror(errno);
    EXPECT_EQ(tap_session_close_input(session), 0);
    std::vector<seen_record> records;
    EXPECT_EQ(drive(session, &records), 0);
    EXPECT_EQ(joined_output(records), "fits\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(tap_session_finish(session), 0);
}

// What the queue refuses and why: an ended input, a reader gone, a launcher's bound of 0.
TEST(TapclientQueue, RefusesAnEndedInputAndAGoneReader)
{
    tap_session *session = start_queued({}, {"cat"});
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(tap_session_close_input(session), 0);
    errno = 0;
    EXPECT_EQ(tap_session_queue(session, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    std::vector<seen_record> records;
    EXPECT_EQ(drive(session, &records), 0);
    EXPECT_EQ(tap_session_finish(session), 0);

    tap_session *deaf = start_queued({}, {"true"});
    ASSERT_NE(deaf, nullptr);
    std::vector<seen_record> deaf_records;
    EXPECT_EQ(drive(deaf, &deaf_records), 0);
    // tapline holds the program's input as its own standard input until it has ended, a
    // moment after its exit record.
    pid_t tapline = tap_session_server_id(deaf);
    test_deadline deadline;
    while (process_state(tapline) != 'Z' && process_state(tapline) != '?' && !deadline.passed())
        sleep_ms(STATE_STEP_MS);
    errno = 0;
    EXPECT_EQ(tap_session_queue(deaf, "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(tap_session_queued(deaf), 0u);
    EXPECT_EQ(tap_session_finish(deaf), 0);

    tap_launcher *launcher = tap_launcher_new();
    ASSERT_NE(launcher, nullptr);
    errno = 0;
    EXPECT_EQ(tap_launcher_set_input_limit(launcher, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    tap_launcher_free(launcher);
}

// An interpreter fed through the queue answers each line, and the end of input at its prompt
// ends it. (Sent before the interpreter reads, the end would meet the terminal in canonical
// mode and reach readline, which reads in a mode of its own, as no end at all.)
TEST(TapclientQueue, PythonOnATerminalAnswersQueuedLines)
{
    if (access(PYTHON_PATH, X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    tap_session *session = start_queued({80, 24, 0}, {PYTHON_PATH, "-i", "-q"});
    ASSERT_NE(session, nullptr);
    std::string lines = "print(6 * 7)\nprint('x' * 3)\n";
    ASSERT_EQ(tap_session_queue(session, lines.data(), lines.size()), 0);
    std::vector<seen_record> records;
    ASSERT_EQ(drive(session, &records, "xxx\n"), 1);
    EXPECT_NE(joined_output(records).find("42\n"), std::string::npos) << joined_output(records);
    ASSERT_EQ(drive(session, &records, "\n>>> "), 1);
    ASSERT_EQ(tap_session_close_input(session), 0);
    EXPECT_EQ(drive(session, &records), 0) << tap_session_problem(session, nullptr);
    expect_whole_run(records, 0);
    EXPECT_EQ(tap_session_finish(session), 0);
}

// A language server answers framed requests sent whole: its answer to `initialize`, then its
// end after `shutdown` and `exit`.
TEST(TapclientQueue, ALanguageServerAnswersFramedMessages)
{
    if (found_on_path("clangd").empty())
        GTEST_SKIP() << "clangd is not installed";
    tap_session *session = start_queued({}, {"clangd", "--log=error"});
    ASSERT_NE(session, nullptr);
    const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize",)"
                                   R"("params":{"processId":null,"rootUri":null,)"
                                   R"("capabilities":{}}})";
    ASSERT_EQ(tap_session_send_message(session, initialize.data(), initialize.size()), 0);
    std::vector<seen_record> records;
    ASSERT_EQ(drive(session, &records, "\"capabilities\""), 1);
    std::string answer = joined_output(records);
    EXPECT_NE(answer.find("Content-Length: "), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("id":1)"), std::string::npos) << answer;
    const std::string shutdown = R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})";
    const std::string exit = R"({"jsonrpc":"2.0","method":"exit"})";
    EXPECT_EQ(tap_session_send_message(session, shutdown.data(), shutdown.size()), 0);
    EXPECT_EQ(tap_session_send_message(session, exit.data(), exit.size()), 0);
    EXPECT_EQ(drive(session, &records), 0) << tap_session_problem(session, nullptr);
    expect_whole_run(records, 0);
    EXPECT_EQ(tap_session_finish(session), 0);
}

} // namespace
