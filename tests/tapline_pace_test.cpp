// tapline at the pace an editor asks for in TAPLINE_POLL_MS: each value allowed or not, the
// whole stream at the fastest pace, over a small non-blocking socket too, the designed pace
// record for record, the program's environment without the variable, and an editor that goes
// away from a quiet program. No test looks at a clock: a pace is the bench's.
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/helpers/tapline_pattern.h"
#include "tests/tapline_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <vector>

extern char **environ;

namespace {

constexpr const char *VARIABLE = "TAPLINE_POLL_MS";
constexpr int STATUS_HUNG_UP = STATUS_SIGNAL_BASE + SIGHUP;

// tapline started through env(1), with the variable set to `value`, or taken out of the
// environment when `value` is null.
std::vector<std::string> pace_lead_in(const char *value)
{
    if (value == nullptr)
        return {"env", "-u", VARIABLE};
    return {"env", std::string(VARIABLE) + "=" + value};
}

tapline_options at_pace(const char *value)
{
    tapline_options options;
    options.lead_in = pace_lead_in(value);
    return options;
}

std::vector<std::string> sorted_entries(std::vector<std::string> entries)
{
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<std::string> split_at_nul(const std::string &text)
{
    std::vector<std::string> entries;
    std::size_t from = 0;
    for (std::size_t nul; (nul = text.find('\0', from)) != std::string::npos; from = nul + 1)
        entries.push_back(text.substr(from, nul - from));
    return entries;
}

// What the program should see: this process's environment, without the variable.
std::vector<std::string> environment_without_variable()
{
    std::string prefix = std::string(VARIABLE) + "=";
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            entries.push_back(*entry);
    }
    return entries;
}

struct pace_case : named_case {
    const char *value; // nullptr: unset
    bool allowed;
};

using TaplinePaceSetting = case_test<pace_case>;

// Whatever the value, the run goes on with a whole stream; one not allowed is named, once.
TEST_P(TaplinePaceSetting, NamesAValueNotAllowedAndTheStreamIsWhole)
{
    tapline_run run =
        run_tapline(child_steps({"pattern", "1500", "exit", "3"}), at_pace(GetParam().value));
    expect_normal_stream(run, 3);
    EXPECT_EQ(run.output(), tapline_pattern(1500));
    EXPECT_EQ(run.errors,
              GetParam().allowed ? "" : "tapline: TAPLINE_POLL_MS: " + PACE_ALLOWED_LINE);
}

// The program gets the editor's environment exactly: the variable, good or bad, is tapline's.
TEST_P(TaplinePaceSetting, ProgramNeverSeesTheVariable)
{
    tapline_run run = run_tapline({"x", "env", "-0"}, at_pace(GetParam().value));
    expect_normal_stream(run, 0);
    EXPECT_EQ(sorted_entries(split_at_nul(run.output())),
              sorted_entries(environment_without_variable()));
}

const pace_case pace_cases[] = {
    {"Unset", nullptr, true},
    {"Zero", "0", true},
    {"One", "1", true},
    {"SeventyFive", "75", true},
    {"LeadingZero", "075", true},
    {"Empty", "", false},
    {"Letters", "fast", false},
    {"MinusOne", "-1", false},
    {"SeventySix", "76", false},
    {"PastAnyInteger", "99999999999999999999999", false},
    {"TrailingLetter", "5x", false},
    {"LeadingSpace", " 5", false},
    {"PlusSign", "+5", false},
};

INSTANTIATE_CASES(Values, TaplinePaceSetting, pace_cases);

// With standard error the channel, the message would break the stream: nothing is written.
TEST(TaplinePace, ValueNotAllowedSaysNothingOnTheChannel)
{
    tapline_options options = at_pace("slow");
    options.errors_on_channel = true;
    tapline_run run = run_tapline(child_steps({"out", "only this"}), options);
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), "only this");
}

struct fast_case : named_case {
    channel_kind channel;
    std::vector<std::string> steps;
    std::size_t size; // of the pattern the child writes
    int status;
};

using TaplineNoFixedPace = case_test<fast_case>;

// With no sleep between looks, every block still goes out once, whole and in order, at most
// 512 bytes to a record, and the exit record comes after the last of them.
TEST_P(TaplineNoFixedPace, EveryByteAndTheExitRecordArriveInOrder)
{
    const fast_case &c = GetParam();
    std::vector<std::string> steps = {"pattern", std::to_string(c.size)};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    tapline_options options = at_pace("0");
    options.channel = c.channel;
    tapline_run run = run_tapline(child_steps(steps), options);
    expect_normal_stream(run, c.status);
    EXPECT_EQ(run.output(), tapline_pattern(c.size));
    EXPECT_EQ(run.errors, "");
}

// The child writes each size in one write. A read at this pace takes up to 64 KiB, which goes
// out as many records in one write: the small socket takes only part of each, and the rest
// must follow from where the write stopped.
const fast_case fast_cases[] = {
    {"OneMegabyteThenEnds", CHANNEL_PIPE, {"exit", "9"}, 1 << 20, 9},
    {"OneByteThenEnds", CHANNEL_PIPE, {}, 1, 0},
    {"OverASmallSocket", CHANNEL_NONBLOCKING_SOCKET, {}, 200000, 0},
    {"ThenKilled", CHANNEL_PIPE, {"kill", "15"}, 5000, 128 + SIGTERM},
    {"JustUnderABlockOverASmallSocket", CHANNEL_NONBLOCKING_SOCKET, {}, 511, 0},
    {"OneBlockOverASmallSocket", CHANNEL_NONBLOCKING_SOCKET, {}, 512, 0},
    {"JustOverABlockOverASmallSocket", CHANNEL_NONBLOCKING_SOCKET, {}, 513, 0},
    {"WholeReadOverASmallSocket", CHANNEL_NONBLOCKING_SOCKET, {"exit", "4"}, 65536, 4},
    {"JustOverAWholeReadOverASmallSocket", CHANNEL_NONBLOCKING_SOCKET, {}, 65537, 0},
    {"OneMegabyteOverASmallSocket", CHANNEL_NONBLOCKING_SOCKET, {}, 1 << 20, 0},
    {"ThenKilledOverASmallSocket",
     CHANNEL_NONBLOCKING_SOCKET,
     {"kill", "15"},
     70000,
     128 + SIGTERM},
};

INSTANTIATE_CASES(Children, TaplineNoFixedPace, fast_cases);

// The sizes of the output records, in order.
std::vector<std::size_t> record_sizes(const tapline_run &run)
{
    std::vector<std::size_t> sizes;
    for (const seen_record &record : run.records) {
        if (record.kind == TAP_OUTPUT)
            sizes.push_back(record.data.size());
    }
    return sizes;
}

// `size` bytes as full blocks of 512, then what is left.
std::vector<std::size_t> blocks_of(std::size_t size)
{
    std::vector<std::size_t> sizes(size / 512, 512);
    if (size % 512 != 0)
        sizes.push_back(size % 512);
    return sizes;
}

struct designed_case : named_case {
    const char *value; // of the variable; nullptr: unset
    std::size_t size;  // of the pattern the child writes in one write
};

using TaplineDesignedPace = case_test<designed_case>;

// At a fixed pace each look sends one read of at most one block: what the child wrote at once
// comes as full blocks in order, then what is left, record for record as tapline has always sent them.
TEST_P(TaplineDesignedPace, SendsOneBlockAtEachLook)
{
    const designed_case &c = GetParam();
    tapline_run run =
        run_tapline(child_steps({"pattern", std::to_string(c.size)}), at_pace(c.value));
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), tapline_pattern(c.size));
    EXPECT_EQ(record_sizes(run), blocks_of(c.size));
}

const designed_case designed_cases[] = {
    {"UnsetThreeBlocks", nullptr, 1500},
    {"SeventyFiveThreeBlocks", "75", 1500},
    {"OneThreeBlocks", "1", 1500},
    {"OneJustOverAWholeRead", "1", 65537},
};

INSTANTIATE_CASES(Paces, TaplineDesignedPace, designed_cases);

// Each byte of `bytes` as two hexadecimal digits, as the child's hex step takes them.
std::string as_hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

struct blanking_case : named_case {
    const char *value; // of the variable; nullptr: unset
};

using TaplineBlankingPerRecord = case_test<blanking_case>;

// The child writes 600 bytes at once, which one read takes whole when there is no fixed pace:
// a NUL in the first record keeps the carriage returns after it there, and stops nothing in
// the second record, at any pace.
TEST_P(TaplineBlankingPerRecord, NulStopsTheBlankingOfItsOwnRecordAlone)
{
    std::string written(600, 'a');
    written[5] = '\r';
    written[10] = '\0';
    written[20] = '\r';
    written[520] = '\r';
    std::string expected = written;
    expected[5] = ' ';
    expected[520] = ' ';
    tapline_run run = run_tapline(child_steps({"hex", as_hex(written)}), at_pace(GetParam().value));
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), expected);
    EXPECT_EQ(record_sizes(run), blocks_of(written.size()));
}

const blanking_case blanking_cases[] = {
    {"DesignedPace", nullptr},
    {"NoFixedPace", "0"},
};

INSTANTIATE_CASES(Paces, TaplineBlankingPerRecord, blanking_cases);

// What one traced tapline wrote on its channel.
struct channel_trace {
    pid_t tapline = -1;      // tapline's own id: the traced process is strace
    std::vector<long> sizes; // the result of each write to descriptor 1, its child's left out
};

// strace names the process on every line, and tapline's process is the first to show an
// execve (env's, which then runs tapline in its place).
channel_trace channel_writes(const std::string &trace)
{
    channel_trace seen;
    std::istringstream lines(trace);
    std::string line;
    std::string tapline;
    bool unfinished = false;
    // The count a write returned; strace pads a resumed call's result to a column of its own.
    const std::regex written(R"(\)\s+= ([0-9]+)$)");
    // tapline's threads write records too; the program, which runs its own execve, does not
    // write on tapline's channel.
    std::set<std::string> programs;
    while (std::getline(lines, line)) {
        std::string pid = line.substr(0, line.find(' '));
        if (line.find(" execve(") != std::string::npos) {
            if (tapline.empty())
                tapline = pid;
            else if (pid != tapline)
                programs.insert(pid);
        }
        if (tapline.empty() || programs.count(pid) != 0)
            continue;
        bool started = line.find(" writev(1,") != std::string::npos;
        bool resumed = unfinished && line.find("<... writev resumed>") != std::string::npos;
        if (!started && !resumed)
            continue;
        unfinished = line.find("<unfinished ...>") != std::string::npos;
        std::smatch result;
        if (!unfinished && std::regex_search(line, result, written))
            seen.sizes.push_back(std::stol(result[1]));
    }
    if (!tapline.empty())
        seen.tapline = static_cast<pid_t>(std::stol(tapline));
    return seen;
}

// The child writes `size` pattern bytes at once under a tapline traced at the pace `value`.
tapline_run run_traced(const char *value, std::size_t size, std::vector<long> *writes)
{
    syscall_trace trace = start_trace({"-e", "trace=execve,writev", "-e", "signal=none"});
    tapline_options options;
    options.lead_in = trace.wrapper;
    std::vector<std::string> paced = pace_lead_in(value);
    options.lead_in.insert(options.lead_in.end(), paced.begin(), paced.end());
    tapline_run run = run_tapline(child_steps({"pattern", std::to_string(size)}), options);
    channel_trace seen = channel_writes(take_trace(&trace));
    run.tapline_pid = seen.tapline;
    *writes = seen.sizes;
    return run;
}

// Each write tapline makes on its channel, as strace sees it.
class TaplineChannelWrites : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef MERN_SANITIZED
        GTEST_SKIP() << "LeakSanitizer cannot run in a program under ptrace";
#endif
        if (!strace_can_trace())
            GTEST_SKIP() << "strace cannot trace here";
    }
};

// A fixed pace writes each record on its own, as tapline always has: the start record, one
// output record at each look, the exit record.
TEST_F(TaplineChannelWrites, DesignedPaceWritesEachRecordOnItsOwn)
{
    std::vector<long> writes;
    tapline_run run = run_traced(nullptr, 1500, &writes);
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), tapline_pattern(1500));
    EXPECT_EQ(writes, (std::vector<long>{6, 4 + 512, 4 + 512, 4 + 476, 6}));
}

// With no fixed pace the records of one read share a write: 64 KiB written at once are not
// written back a record at a time.
TEST_F(TaplineChannelWrites, NoFixedPaceWritesTheRecordsOfAReadTogether)
{
    std::vector<long> writes;
    tapline_run run = run_traced("0", 65536, &writes);
    expect_normal_stream(run, 0);
    EXPECT_EQ(run.output(), tapline_pattern(65536));
    long most = writes.empty() ? 0 : *std::max_element(writes.begin(), writes.end());
    EXPECT_GT(most, 4 + 512) << "every write held one record at most";
}

// tapline is this process's child; once it has gone, its child is too, so this process
// takes in the orphan to learn how it ended.
class TaplineNoFixedPaceEditorGone : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// A quiet program posts no news, yet the editor's going is seen, as at the designed pace: the
// program is hung up and tapline ends with 141, long before the program's own end.
TEST_F(TaplineNoFixedPaceEditorGone, HangsUpAQuietChild)
{
    live_program tapline;
    start_tapline(&tapline, child_steps({"out", "up\n", "sleep", "30000"}), at_pace("0"));
    ASSERT_TRUE(read_until_output(&tapline, "up\n"));
    drop_channel(&tapline);
    tapline_run run = finish_tapline(&tapline);
    EXPECT_EQ(run.status, STATUS_STREAM_LOST);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(wait_program(-1), STATUS_HUNG_UP);
}

} // namespace
