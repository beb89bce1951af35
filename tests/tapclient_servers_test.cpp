// Real language servers and a real debug adapter as an editor hosts them: pipes, carriage
// returns kept, standard error apart. Each is asked to start and to end, and what it wrote is
// checked: nothing but framed messages on its output, its log on its standard error, and a
// clean exit in the wait status.
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"
#include "tests/tapclient_pump.h"
#include "tests/tapclient_records.h"

namespace {

constexpr int POLL_STEP_MS = 1000;
constexpr size_t LARGEST_MESSAGE = 16 * 1024 * 1024;
constexpr char CONTENT_LENGTH[] = "Content-Length:";
constexpr char HEADER_END[] = "\r\n\r\n";

// Whether `body` is the reply to request `id`: LSP's `"id": N`, DAP's `"request_seq": N`,
// with or without a space after the colon.
bool answers(const std::string &body, const std::string &field, int id)
{
    for (const std::string &form :
         {"\"" + field + "\":" + std::to_string(id), "\"" + field + "\": " + std::to_string(id)}) {
        size_t at = body.find(form);
        if (at == std::string::npos)
            continue;
        size_t after = at + form.size();
        if (after == body.size() || body[after] < '0' || body[after] > '9')
            return true;
    }
    return false;
}

// Whether `output` is messages back to back, each headers ending in an empty line with a
// Content-Length, then exactly that many bytes, and nothing else.
bool all_framed(const std::string &output, std::string *why)
{
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find(HEADER_END, at);
        if (end == std::string::npos) {
            *why = "no header end at byte " + std::to_string(at);
            return false;
        }
        std::string headers = output.substr(at, end - at);
        size_t length_at = headers.find(CONTENT_LENGTH);
        if (length_at == std::string::npos) {
            *why = "no Content-Length at byte " + std::to_string(at);
            return false;
        }
        size_t length = std::stoul(headers.substr(length_at + sizeof CONTENT_LENGTH - 1));
        at = end + sizeof HEADER_END - 1 + length;
    }
    if (at != output.size()) {
        *why = "the last body runs past the output";
        return false;
    }
    return true;
}

struct session_parts {
    std::vector<seen_record> records;
    std::vector<std::string> bodies;
    tap_messages *messages = nullptr;
};

void take_message(const char *body, size_t size, void *context)
{
    static_cast<session_parts *>(context)->bodies.emplace_back(body, size);
}

void take_record(const tap_record *record, void *context)
{
    auto *parts = static_cast<session_parts *>(context);
    collect_record(record, &parts->records);
    if (record->kind == TAP_OUTPUT) {
        EXPECT_EQ(
            tap_messages_feed(parts->messages, record->data, record->size, take_message, parts), 0)
            << tap_messages_problem(parts->messages);
    }
}

struct launcher_free {
    void operator()(tap_launcher *launcher) const { tap_launcher_free(launcher); }
};

// One server as the editor runs it.
class hosted_server {
public:
    explicit hosted_server(const std::vector<std::string> &args)
    {
        parts.messages = tap_messages_new(LARGEST_MESSAGE);
        std::unique_ptr<tap_launcher, launcher_free> launcher(tap_launcher_new());
        EXPECT_NE(launcher, nullptr);
        if (launcher == nullptr || parts.messages == nullptr)
            return;
        EXPECT_EQ(tap_launcher_set_server(launcher.get(), TAPLINE_PATH), 0);
        EXPECT_EQ(tap_launcher_set_separate_errors(launcher.get(), 1), 0);
        EXPECT_EQ(tap_launcher_set_keep_carriage_returns(launcher.get(), 1), 0);
        session = start_launched(launcher.get(), args);
        EXPECT_NE(session, nullptr) << args[0] << ": " << std::strerror(errno);
    }
    ~hosted_server()
    {
        if (session != nullptr)
            tap_session_finish(session);
        tap_messages_free(parts.messages);
    }
    hosted_server(const hosted_server &) = delete;
    hosted_server &operator=(const hosted_server &) = delete;

    void send(const std::string &body)
    {
        EXPECT_EQ(tap_session_send_message(session, body.data(), body.size()), 0)
            << std::strerror(errno);
    }

    // Pumps until a message answers request `id`, or the stream ends; true if one did.
    bool await_answer(const std::string &field, int id)
    {
        test_deadline deadline;
        for (size_t seen = 0; !deadline.passed();) {
            for (; seen < parts.bodies.size(); ++seen) {
                if (answers(parts.bodies[seen], field, id))
                    return true;
            }
            if (pump_once() != 1)
                return false;
        }
        ADD_FAILURE() << "no answer to request " << id;
        return false;
    }

    // Pumps until the stream ends: tap_session_pump's last result.
    int await_end()
    {
        test_deadline deadline;
        int pumped = 1;
        while (pumped == 1 && !deadline.passed())
            pumped = pump_once();
        EXPECT_FALSE(deadline.passed()) << "no end of the stream";
        return pumped;
    }

    std::string errors() const { return joined_of(parts.records, TAP_STDERR); }

    tap_session *session = nullptr;
    session_parts parts;

private:
    int pump_once()
    {
        pollfd watched{tap_session_fd(session), POLLIN, 0};
        poll(&watched, 1, POLL_STEP_MS);
        return tap_session_pump(session, take_record, &parts);
    }
};

struct server_case : named_case {
    std::vector<std::string> args;
    std::string id_field;             // what a reply names its request by
    std::vector<std::string> asks;    // requests, request i + 1 being the i-th, each awaited
    std::vector<std::string> closing; // notifications after the last reply
    std::string log_mark;             // what the server's log holds
};

const char LSP_INITIALIZE[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,)"
    R"("rootUri":null,"capabilities":{}}})";
const char LSP_INITIALIZED[] = R"({"jsonrpc":"2.0","method":"initialized","params":{}})";
const char LSP_SHUTDOWN[] = R"({"jsonrpc":"2.0","id":2,"method":"shutdown","params":null})";
const char LSP_EXIT[] = R"({"jsonrpc":"2.0","method":"exit","params":null})";
const char DAP_INITIALIZE[] =
    R"({"seq":1,"type":"request","command":"initialize",)"
    R"("arguments":{"adapterID":"tapclient","clientID":"tapclient","linesStartAt1":true}})";
const char DAP_DISCONNECT[] = R"({"seq":2,"type":"request","command":"disconnect","arguments":{}})";

// Over its standard input and output the debug adapter sends its own log nowhere (it takes
// --log-stderr only with --port), so the interpreter's import log, written on descriptor 2
// for the whole run, stands for a server's log there.
const server_case SERVER_CASES[] = {
    {"Clangd",
     {"/usr/bin/clangd", "--log=verbose"},
     "id",
     {LSP_INITIALIZE, LSP_SHUTDOWN},
     {LSP_EXIT},
     "clangd"},
    {"Pylsp", {"/usr/bin/pylsp", "-v"}, "id", {LSP_INITIALIZE, LSP_SHUTDOWN}, {LSP_EXIT}, "pylsp"},
    {"DebugpyAdapter",
     {"/usr/bin/python3", "-X", "importtime", "-m", "debugpy.adapter"},
     "request_seq",
     {DAP_INITIALIZE, DAP_DISCONNECT},
     {},
     "import time:"},
};

using TapclientRealServers = case_test<server_case>;

TEST_P(TapclientRealServers, SpeakFramedMessagesLogApartAndExitCleanly)
{
    const server_case &c = GetParam();
    if (access(c.args[0].c_str(), X_OK) != 0)
        GTEST_SKIP() << c.args[0] << " is not installed";
    if (c.args[0] == "/usr/bin/python3" &&
        run_with_input({"/usr/bin/python3", "-c", "import debugpy.adapter"}, "").status != 0)
        GTEST_SKIP() << "python3-debugpy is not installed";
    hosted_server server(c.args);
    ASSERT_NE(server.session, nullptr);
    for (size_t i = 0; i < c.asks.size(); ++i) {
        server.send(c.asks[i]);
        ASSERT_TRUE(server.await_answer(c.id_field, static_cast<int>(i) + 1))
            << "request " << i + 1 << "; standard error:\n"
            << server.errors();
        if (i == 0 && c.id_field == "id")
            server.send(LSP_INITIALIZED);
    }
    for (const std::string &body : c.closing)
        server.send(body);
    // As an editor drops its end of the link once it has said goodbye: the adapter waits for
    // that end of its input.
    EXPECT_EQ(tap_session_close_input(server.session), 0) << std::strerror(errno);
    EXPECT_EQ(server.await_end(), 0);
    expect_whole_run(server.parts.records, 0);
    std::string output = joined_output(server.parts.records);
    std::string why;
    EXPECT_TRUE(all_framed(output, &why)) << why;
    EXPECT_EQ(tap_messages_problem(server.parts.messages), nullptr);
    std::string errors = server.errors();
    EXPECT_NE(errors.find(c.log_mark), std::string::npos) << errors.substr(0, 2000);
    int status = -1;
    ASSERT_EQ(tap_session_wait_status(server.session, &status), 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_CASES(Servers, TapclientRealServers, SERVER_CASES);

} // namespace
