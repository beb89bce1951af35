// The records an editor asks for by a switch, byte by byte on the channel: none without one,
// each in its place with one. The stream is checked as raw bytes, not through the reader.
#include <algorithm>
#include <csignal>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/record_wire.h"
#include "tests/case_name.h"
#include "tests/tapclient_streams.h"
#include "tests/tapline_harness.h"

namespace {

// The steps every case runs: one write to standard error, then the end by a signal.
const std::vector<std::string> STEPS = {"err", "E\r\n", "kill", "15"};
constexpr int PROGRAM_ID_AT = 6 + 8; // after the start record and the extended header
constexpr int STOPPED_BYTES = 8 + 4;

struct switch_case : named_case {
    std::vector<std::string> variables;
    bool full_status;
    bool separate_errors;
};

const switch_case SWITCH_CASES[] = {
    {"None", {}, false, false},
    {"FullStatus", {"TAPLINE_FULL_STATUS=1"}, true, false},
    {"SeparateErrors", {"TAPLINE_SEPARATE_ERRORS=1"}, false, true},
    // Job events without a stop or a continue add nothing.
    {"JobEventsAlone", {"TAPLINE_JOB_EVENTS=1"}, false, false},
    {"All",
     {"TAPLINE_FULL_STATUS=1", "TAPLINE_SEPARATE_ERRORS=1", "TAPLINE_JOB_EVENTS=1"},
     true,
     true},
};

using TaplineSwitches = case_test<switch_case>;

TEST_P(TaplineSwitches, AddTheirRecordsAndNothingElse)
{
    const switch_case &c = GetParam();
    tapline_options options;
    options.lead_in = {"env", "TAPLINE_POLL_MS=0"};
    options.lead_in.insert(options.lead_in.end(), c.variables.begin(), c.variables.end());
    tapline_run run = run_tapline(child_steps(STEPS), options);
    ASSERT_EQ(run.reader_error, "");
    ASSERT_GE(run.records.size(), 2u);
    int sender = run.records.front().sender;
    int short_id = run.records.front().value;
    std::string expected = start_rec(sender, short_id);
    if (c.full_status) {
        // The full id, whose low 16 bits the start record carries.
        ASSERT_GE(run.stream.size(), static_cast<size_t>(PROGRAM_ID_AT + 4));
        std::string id = run.stream.substr(PROGRAM_ID_AT, 4);
        EXPECT_EQ(id.substr(0, 2), le16(short_id));
        expected += extended_rec(sender, KIND_PROGRAM_ID, id);
    }
    expected +=
        c.separate_errors ? extended_rec(sender, KIND_STDERR, "E \n") : data_rec(sender, "E \n");
    if (c.full_status)
        expected += extended_rec(sender, KIND_WAIT_STATUS, le32(SIGTERM));
    expected += exit_rec(sender, 128 + SIGTERM);
    EXPECT_EQ(run.stream, expected);
    EXPECT_EQ(run.status, 128 + SIGTERM);
}

INSTANTIATE_CASES(Streams, TaplineSwitches, SWITCH_CASES);

// Without a process descriptor one SIGCHLD signalfd tells of the stops and of the end alike:
// neither is lost to the other. The tracer refuses the first clone its process descriptor.
TEST(TaplineSwitches, StopsAndTheEndShareTheSignalWithoutAProcessDescriptor)
{
#ifdef MERN_SANITIZED
    GTEST_SKIP() << "a sanitized build starts the child as a copy, with clone3";
#endif
    if (!strace_can_trace())
        GTEST_SKIP() << "strace cannot trace here";
    syscall_trace trace =
        start_trace({"-e", "trace=clone", "-e", "inject=clone:error=EINVAL:when=1"});
    // tapline alone is traced: a traced program's stops would be the tracer's.
    std::erase(trace.wrapper, std::string("-f"));
    tapline_options options;
    options.lead_in = trace.wrapper;
    options.lead_in.insert(options.lead_in.end(),
                           {"env", "TAPLINE_FULL_STATUS=1", "TAPLINE_JOB_EVENTS=1"});
    live_program tapline;
    start_tapline(&tapline, {"x", "/bin/sh", "-c", "kill -STOP $$; echo back"}, options);
    // The start record, then the program-id record with the full id.
    ASSERT_TRUE(read_live(&tapline, [](const live_program &seen) {
        return seen.out_seen.size() >= static_cast<size_t>(PROGRAM_ID_AT + 4);
    }));
    auto *id_bytes =
        reinterpret_cast<const unsigned char *>(tapline.out_seen.data() + PROGRAM_ID_AT);
    pid_t program = get_wide(id_bytes);
    // The editor continues the program once it has seen the stop, as it would.
    ASSERT_TRUE(read_live(&tapline, [](const live_program &seen) {
        return seen.out_seen.size() >= static_cast<size_t>(PROGRAM_ID_AT + 4 + STOPPED_BYTES);
    }));
    ASSERT_EQ(kill(program, SIGCONT), 0);
    tapline_run run = finish_tapline(&tapline);
    std::string seen = take_trace(&trace);
    EXPECT_NE(seen.find("(INJECTED)"), std::string::npos) << seen;
    ASSERT_EQ(run.reader_error, "");
    ASSERT_GE(run.records.size(), 2u);
    std::vector<tap_record_kind> kinds;
    for (const seen_record &record : run.records)
        kinds.push_back(record.kind);
    std::vector<tap_record_kind> expected = {TAP_START, TAP_STOPPED, TAP_CONTINUED, TAP_OUTPUT,
                                             TAP_EXIT};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(run.records[1].value, SIGSTOP);
    EXPECT_EQ(run.output(), "back\n");
    EXPECT_EQ(run.records.back().value, 0);
}

} // namespace
