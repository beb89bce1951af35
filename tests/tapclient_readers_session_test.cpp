// The line and message readers on a real program's records: 3-byte characters that the records
// cut, on pipes and on a terminal, read back as whole lines and as pieces that split none; and
// the answer of a real language server, read as one message.
#include <cerrno>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

namespace {

constexpr int POLL_STEP_MS = 1000;
constexpr int LINE_COUNT = 30;
// 233 characters and a line feed: 700 bytes, one write each, more than a record holds.
constexpr int CHARACTERS_A_LINE = 233;
constexpr size_t WHOLE_LINES = 4096;
constexpr size_t SHORT_PIECES = 64;
constexpr size_t LARGEST_MESSAGE = 1 << 20;
const std::string EURO = "\xe2\x82\xac";
constexpr char CLANGD[] = "/usr/bin/clangd";

using lines_ptr = std::unique_ptr<tap_lines, decltype(&tap_lines_free)>;

struct line_seen {
    std::string text;
    int complete;
};

void collect_line(const char *text, size_t size, int complete, void *context)
{
    static_cast<std::vector<line_seen> *>(context)->push_back({std::string(text, size), complete});
}

// What a reader of `longest` makes of the output records, fed one by one as a pump hands them
// out.
std::vector<line_seen> lines_of(const std::vector<seen_record> &records, size_t longest)
{
    lines_ptr lines(tap_lines_new(longest), tap_lines_free);
    EXPECT_NE(lines, nullptr);
    std::vector<line_seen> seen;
    for (const seen_record &record : records) {
        if (record.kind == TAP_OUTPUT) {
            EXPECT_EQ(tap_lines_feed(lines.get(), record.data.data(), record.data.size(),
                                     collect_line, &seen),
                      0);
        }
    }
    EXPECT_EQ(tap_lines_end(lines.get(), collect_line, &seen), 0);
    return seen;
}

// Output records that end inside a character: the fault the reader is there for.
int records_cutting_a_character(const std::vector<seen_record> &records)
{
    int cutting = 0;
    for (const seen_record &record : records) {
        if (record.kind != TAP_OUTPUT || record.data.empty())
            continue;
        char last = record.data.back();
        if (last == EURO[0] || last == EURO[1])
            ++cutting;
    }
    return cutting;
}

struct lines_session_case : named_case {
    bool terminal;
};

const lines_session_case LINES_SESSION_CASES[] = {{"Pipes", false}, {"Terminal", true}};

using TapclientLinesSession = case_test<lines_session_case>;

TEST_P(TapclientLinesSession, NoCharacterIsSplitAndTheLinesJoin)
{
    std::string line;
    for (int i = 0; i < CHARACTERS_A_LINE; ++i)
        line += EURO;
    tap_launcher *launcher = tap_launcher_new();
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(tap_launcher_set_server(launcher, TAPLINE_PATH), 0);
    // The terminal's line feeds arrive as CR LF, which the reader takes off.
    ASSERT_EQ(tap_launcher_set_keep_carriage_returns(launcher, 1), 0);
    if (GetParam().terminal) {
        ASSERT_EQ(tap_launcher_set_terminal(launcher, 80, 24), 0);
    }
    tap_session *session =
        start_launched(launcher, {"sh", "-c",
                                  "i=0; while [ $i -lt " + std::to_string(LINE_COUNT) +
                                      " ]; do printf '%s\\n' \"$1\"; i=$((i + 1)); done",
                                  "sh", line});
    tap_launcher_free(launcher);
    ASSERT_NE(session, nullptr);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    EXPECT_EQ(tap_session_finish(session), 0);
    expect_whole_run(records, 0);
    EXPECT_GT(records_cutting_a_character(records), 0) << "no record cut a character";

    std::vector<line_seen> whole = lines_of(records, WHOLE_LINES);
    ASSERT_EQ(whole.size(), static_cast<size_t>(LINE_COUNT));
    for (const line_seen &seen : whole) {
        EXPECT_EQ(seen.complete, 1);
        EXPECT_EQ(seen.text, line);
    }

    std::string joined;
    int complete_lines = 0;
    for (const line_seen &piece : lines_of(records, SHORT_PIECES)) {
        ASSERT_LE(piece.text.size(), SHORT_PIECES);
        ASSERT_EQ(piece.text.size() % EURO.size(), 0u) << "a character split";
        joined += piece.text;
        if (piece.complete == 1) {
            EXPECT_EQ(joined, line);
            joined.clear();
            ++complete_lines;
        }
    }
    EXPECT_EQ(complete_lines, LINE_COUNT);
    EXPECT_TRUE(joined.empty());
}

INSTANTIATE_CASES(Sessions, TapclientLinesSession, LINES_SESSION_CASES);

struct message_pump {
    tap_messages *messages;
    std::vector<std::string> bodies;
    int fed = 0;
};

void collect_body(const char *body, size_t size, void *context)
{
    static_cast<message_pump *>(context)->bodies.emplace_back(body, size);
}

void feed_messages(const tap_record *record, void *context)
{
    auto *pump = static_cast<message_pump *>(context);
    if (record->kind == TAP_OUTPUT && pump->fed == 0)
        pump->fed =
            tap_messages_feed(pump->messages, record->data, record->size, collect_body, pump);
}

TEST(TapclientMessagesSession, ALanguageServersAnswerIsOneMessage)
{
    if (access(CLANGD, X_OK) != 0)
        GTEST_SKIP() << CLANGD << " is not installed";
    // The header's CR LF must arrive as the language server wrote it, not blanked.
    tap_launcher *launcher = tap_launcher_new();
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(tap_launcher_set_server(launcher, TAPLINE_PATH), 0);
    ASSERT_EQ(tap_launcher_set_keep_carriage_returns(launcher, 1), 0);
    // Its log would share the record stream with its answers: it goes to /dev/null.
    tap_session *session = start_launched(
        launcher, {"sh", "-c", std::string("exec ") + CLANGD + " --log=error 2>/dev/null"});
    tap_launcher_free(launcher);
    ASSERT_NE(session, nullptr);
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"initialize",)"
                       R"("params":{"processId":null,"rootUri":null,"capabilities":{}}})";
    std::string request = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(tap_session_send(session, request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    std::unique_ptr<tap_messages, decltype(&tap_messages_free)> messages(
        tap_messages_new(LARGEST_MESSAGE), tap_messages_free);
    ASSERT_NE(messages, nullptr);
    message_pump pump{messages.get(), {}, 0};
    test_deadline deadline;
    int pumped = 1;
    while (pumped == 1 && pump.bodies.empty() && pump.fed == 0 && !deadline.passed()) {
        pollfd watched{tap_session_fd(session), POLLIN, 0};
        poll(&watched, 1, POLL_STEP_MS);
        pumped = tap_session_pump(session, feed_messages, &pump);
    }
    EXPECT_EQ(pump.fed, 0) << tap_messages_problem(messages.get());
    ASSERT_EQ(pump.bodies.size(), 1u) << "no answer in " << deadline.seconds << " s";
    EXPECT_NE(pump.bodies[0].find(R"("id":1)"), std::string::npos) << pump.bodies[0];
    EXPECT_NE(pump.bodies[0].find(R"("capabilities")"), std::string::npos) << pump.bodies[0];
    EXPECT_EQ(pump.bodies[0].back(), '}');
    // An end of input ends the language server.
    EXPECT_EQ(tap_session_close_input(session), 0);
    std::vector<seen_record> records;
    EXPECT_EQ(pump_until(session, &records), 0);
    EXPECT_NE(tap_session_finish(session), -1);
}

} // namespace
