/*
 * Launches the built tapline with its standard input, output and error on descriptors the test
 * holds, then turns the bytes it wrote into records that tests can check. start_tapline makes the
 * descriptors, puts the lead-in before tapline's path and starts the process. read_until_output
 * may then poll the live stream before finish_tapline drains it, collects the status and decodes
 * everything; run_tapline does both ends in one call. The live_program carries the state between
 * these calls, with -1 marking a descriptor that is closed or handed over.
 */
#include "tests/tapline_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int SMALL_CHANNEL_BYTES = 4096;
// A full output record, 512 bytes of data behind a 4-byte header, takes more than one such read,
// so slow reads also split records.
constexpr std::size_t SLOW_READ_BYTES = 512;

// The editor's end is `read`, tapline's `write`.
fd_pair make_channel(channel_kind kind)
{
    if (kind == CHANNEL_FULL_DEVICE) {
        int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        EXPECT_NE(full, -1);
        // The device gives the editor nothing to read, hence no read end.
        return {-1, full};
    }
    if (kind == CHANNEL_NONBLOCKING_SOCKET) {
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        int size = SMALL_CHANNEL_BYTES;
        // Only tapline's end is shrunk, as its send buffer is what fills when the editor reads
        // slowly.
        setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        return {ends[0], ends[1]};
    }
    fd_pair ends = make_pipe(kind == CHANNEL_NONBLOCKING_PIPE ? O_NONBLOCK : 0);
    if (kind == CHANNEL_NONBLOCKING_PIPE)
        fcntl(ends.write, F_SETPIPE_SZ, SMALL_CHANNEL_BYTES);
    return ends;
}

// The one place the stream is read as records: each record in order, and what broke the
// stream, if anything did (a stream read only in part ends early).
void decode_stream(const std::string &stream, std::vector<seen_record> *records,
                   std::string *reader_error)
{
    records->clear();
    reader_error->clear();
    tap_reader *reader = tap_reader_new();
    ASSERT_NE(reader, nullptr);
    unsigned long long offset = 0;
    // Records completed before a fault stay in the list. The end is reported only if the feed
    // succeeded, so the first fault is the one described.
    if (tap_reader_feed(reader, stream.data(), stream.size(), collect_record, records) == -1 ||
        tap_reader_end(reader) == -1) {
        const char *problem = tap_reader_problem(reader, &offset);
        *reader_error = std::string(problem != nullptr ? problem : "broken") + " at offset " +
                        std::to_string(offset);
    }
    tap_reader_free(reader);
}

} // namespace

std::string tapline_run::output() const
{
    return joined_output(records);
}

int16_t low_16_bits(long value)
{
    // Keeps the low bits and reads them as signed: 70000 gives 4464, and 40000 gives -25536.
    return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

void expect_normal_stream(const tapline_run &run, int status)
{
    ASSERT_EQ(run.reader_error, "");
    // Guards front() and back(), and makes the start and exit records two different ones.
    ASSERT_GE(run.records.size(), 2u);
    EXPECT_EQ(run.records.front().kind, TAP_START);
    EXPECT_EQ(run.records.back().kind, TAP_EXIT);
    EXPECT_EQ(run.records.back().value, low_16_bits(status));
    EXPECT_EQ(run.status, status & 0xFF);
    for (const seen_record &record : run.records) {
        EXPECT_EQ(record.sender, low_16_bits(run.tapline_pid));
        if (record.kind == TAP_OUTPUT) {
            EXPECT_GE(record.data.size(), 1u);
            EXPECT_LE(record.data.size(), 512u);
        }
    }
}

std::vector<std::string> child_steps(const std::vector<std::string> &steps)
{
    std::vector<std::string> args = {"x", HELPER_CHILD_PATH};
    args.insert(args.end(), steps.begin(), steps.end());
    return args;
}

std::vector<std::string> lead_in_steps(const std::vector<std::string> &steps)
{
    std::vector<std::string> lead_in = {HELPER_CHILD_PATH};
    lead_in.insert(lead_in.end(), steps.begin(), steps.end());
    // start_tapline appends tapline's path and arguments right after this word, so it has to come
    // last.
    lead_in.push_back("exec");
    return lead_in;
}

void start_tapline(live_program *tapline, const std::vector<std::string> &args,
                   const tapline_options &options)
{
    // Input tapline never reads must not end the test; tapline starts at the default.
    signal(SIGPIPE, SIG_IGN);
    fd_pair channel = make_channel(options.channel);
    // With shared errors there is no separate read end, and error text arrives inside the stream.
    fd_pair errors = options.errors_on_channel ? fd_pair{-1, channel.write} : make_pipe();
    std::vector<std::string> argv = options.lead_in;
    argv.push_back(TAPLINE_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    if (options.read_pause_ms > 0) {
        tapline->read_pause_ms = options.read_pause_ms;
        tapline->read_chunk = SLOW_READ_BYTES;
    }
    // A duplicate is handed over, so the test's own descriptor stays open whatever happens to this
    // one.
    fd_pair input = options.standard_input == -1
                        ? make_pipe()
                        : fd_pair{fcntl(options.standard_input, F_DUPFD_CLOEXEC, 0), -1};
    start_live(tapline, argv, input, channel, errors);
    // Written in one go before any output is read, so it suits input that fits the pipe; larger
    // input is fed while the output is being read.
    if (!options.input.empty() &&
        write(tapline->in, options.input.data(), options.input.size()) == -1)
        tapline->err_seen = "input not written";
    if (!options.hold_input) {
        close(tapline->in);
        tapline->in = -1;
    }
}

std::string output_so_far(const live_program &tapline)
{
    std::vector<seen_record> records;
    // Ignored on purpose, since a stream still being read often stops inside a record.
    std::string reader_error;
    decode_stream(tapline.out_seen, &records, &reader_error);
    return joined_output(records);
}

bool read_until_output(live_program *tapline, const std::string &text)
{
    // Decodes the whole stream afresh at each check, so text split across two records is still
    // found.
    return read_live(tapline, [&text](const live_program &p) {
        return output_so_far(p).find(text) != std::string::npos;
    });
}

void drop_channel(live_program *tapline)
{
    if (tapline->out != -1)
        close(tapline->out);
    tapline->out = -1;
}

tapline_run finish_tapline(live_program *tapline)
{
    // Input held open is closed only once the stream has ended, so that nothing waits on it.
    int held_input = tapline->in;
    // Cleared first, so finish_live finds no input to handle and the descriptor is closed here
    // alone.
    tapline->in = -1;
    tapline_run run;
    run.tapline_pid = tapline->pid;
    program_run ended = finish_live(tapline);
    if (held_input != -1)
        close(held_input);
    run.status = ended.status;
    run.stream = ended.out;
    run.errors = ended.err;
    decode_stream(run.stream, &run.records, &run.reader_error);
    return run;
}

tapline_run run_tapline(const std::vector<std::string> &args, const tapline_options &options)
{
    live_program tapline;
    start_tapline(&tapline, args, options);
    return finish_tapline(&tapline);
}
