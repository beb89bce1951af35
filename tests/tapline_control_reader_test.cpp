// The control input's reader: each record handed out whole and checked, in any cut of its
// bytes; each malformed form refused before anything of it is handed out, and for good.
#include "protocol/control_wire.h"
#include "tapline/control_reader.h"
#include "tests/case_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string header(unsigned kind, unsigned size)
{
    unsigned char bytes[CONTROL_HEADER_BYTES];
    put_control_16(bytes, kind);
    put_control_16(bytes + 2, size);
    return std::string(reinterpret_cast<char *>(bytes), sizeof bytes);
}

std::string value32(std::uint32_t value)
{
    unsigned char bytes[4];
    put_control_32(bytes, value);
    return std::string(reinterpret_cast<char *>(bytes), sizeof bytes);
}

std::string input(const std::string &bytes)
{
    return header(CONTROL_INPUT, static_cast<unsigned>(bytes.size())) + bytes;
}
const std::string END_INPUT = header(CONTROL_END_INPUT, 0);
std::string signal(std::uint32_t number)
{
    return header(CONTROL_SIGNAL, 4) + value32(number);
}
std::string resize(unsigned columns, unsigned rows)
{
    return header(CONTROL_RESIZE, 4) + value32(columns | rows << 16);
}
std::string stop(std::uint32_t grace)
{
    return header(CONTROL_STOP, 4) + value32(grace);
}

// A command as the test reads it: its kind and what it carries.
std::string describe(const control_command &command)
{
    switch (command.kind) {
    case CONTROL_INPUT:
        return "input " + std::string(reinterpret_cast<const char *>(command.data), command.size);
    case CONTROL_END_INPUT: return "end";
    case CONTROL_SIGNAL: return "signal " + std::to_string(command.value);
    case CONTROL_RESIZE:
        return "resize " + std::to_string(command.columns) + "x" + std::to_string(command.rows);
    case CONTROL_STOP: return "stop " + std::to_string(command.value);
    default: return "kind " + std::to_string(command.kind);
    }
}

struct reading {
    std::vector<std::string> commands;
    std::string again; // every command written back
    const char *problem = nullptr;
    int ended = 0; // control_reader_end's result
};

// Feeds `bytes` cut at each of `cuts` (offsets, ascending) and then ends the input.
reading read_cut(const std::string &bytes, bool terminal, const std::vector<std::size_t> &cuts)
{
    control_reader reader;
    control_reader_start(&reader, terminal);
    reading result;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (std::size_t to : ends) {
        const auto *piece = reinterpret_cast<const unsigned char *>(bytes.data()) + from;
        std::size_t left = to - from;
        while (left > 0 && result.problem == nullptr) {
            std::size_t taken = 0;
            control_command command{};
            int got = control_reader_take(&reader, piece, left, &taken, &command);
            EXPECT_LE(taken, left);
            piece += taken;
            left -= taken;
            if (got == -1) {
                EXPECT_EQ(errno, EPROTO);
                result.problem = control_reader_problem(&reader);
            } else if (got == 1) {
                result.commands.push_back(describe(command));
                unsigned char record[CONTROL_RECORD_MAX];
                long length = encode_control(&command, record, sizeof record);
                EXPECT_GT(length, 0) << describe(command);
                if (length > 0)
                    result.again.append(reinterpret_cast<char *>(record),
                                        static_cast<std::size_t>(length));
            } else {
                EXPECT_EQ(left, 0u) << "a call that hands nothing out takes every byte";
            }
        }
        from = to;
    }
    result.ended = control_reader_end(&reader);
    result.problem = control_reader_problem(&reader);
    return result;
}

reading read_whole(const std::string &bytes, bool terminal)
{
    return read_cut(bytes, terminal, {});
}

struct accepted_case : named_case {
    std::string bytes;
    bool terminal;
    std::vector<std::string> commands;
};

using TaplineControlReaderAccepts = case_test<accepted_case>;

TEST_P(TaplineControlReaderAccepts, HandsOutEachRecordAndWritesItBackAlike)
{
    reading got = read_whole(GetParam().bytes, GetParam().terminal);
    EXPECT_EQ(got.problem, nullptr) << got.problem;
    EXPECT_EQ(got.commands, GetParam().commands);
    EXPECT_EQ(got.again, GetParam().bytes);
    EXPECT_EQ(got.ended, 0);
}

const std::string LONGEST(CONTROL_INPUT_MAX, '\xfe');

const accepted_case accepted[] = {
    {"NothingAtAll", "", false, {}},
    {"OneInputByte", input("x"), false, {"input x"}},
    {"InputWithNulAndHighBytes", input("a\0\xff\n"s), false, {"input a\0\xff\n"s}},
    {"LongestInput", input(LONGEST), false, {"input " + LONGEST}},
    {"EndOfInputOnPipes", END_INPUT, false, {"end"}},
    {"EndOfInputTwiceOnPipes", END_INPUT + END_INPUT, false, {"end", "end"}},
    {"InputAfterEndOnTerminal",
     input("a\n") + END_INPUT + input("b"),
     true,
     {"input a\n", "end", "input b"}},
    {"LowestAndHighestSignal", signal(1) + signal(64), false, {"signal 1", "signal 64"}},
    {"SmallestAndLargestWindow",
     resize(1, 1) + resize(65535, 65535),
     true,
     {"resize 1x1", "resize 65535x65535"}},
    {"WindowColumnsFirst", resize(80, 24), true, {"resize 80x24"}},
    {"StopWithNoGraceAndTheLongest",
     stop(0) + stop(2147483647),
     false,
     {"stop 0", "stop 2147483647"}},
    {"SignalAfterEndOfInput", END_INPUT + signal(2), false, {"end", "signal 2"}},
};

INSTANTIATE_CASES(Records, TaplineControlReaderAccepts, accepted);

struct refused_case : named_case {
    std::string bytes;
    bool terminal;
    std::vector<std::string> before; // what was handed out before the malformed record
    const char *problem;
};

using TaplineControlReaderRefuses = case_test<refused_case>;

TEST_P(TaplineControlReaderRefuses, HandsOutNothingOfTheRecordAndKeepsTheProblem)
{
    // Well-formed records after the malformed one are never handed out.
    const std::string after = signal(15) + input("z");
    reading got = read_whole(GetParam().bytes + after, GetParam().terminal);
    EXPECT_EQ(got.commands, GetParam().before);
    ASSERT_NE(got.problem, nullptr);
    EXPECT_STREQ(got.problem, GetParam().problem);
    EXPECT_EQ(got.ended, -1);

    control_reader reader;
    control_reader_start(&reader, GetParam().terminal);
    const auto *bytes = reinterpret_cast<const unsigned char *>(GetParam().bytes.data());
    std::size_t left = GetParam().bytes.size();
    std::size_t taken = 0;
    control_command command{};
    while (control_reader_take(&reader, bytes, left, &taken, &command) == 1) {
        bytes += taken;
        left -= taken;
    }
    const auto *more = reinterpret_cast<const unsigned char *>(after.data());
    EXPECT_EQ(control_reader_take(&reader, more, after.size(), &taken, &command), -1);
    EXPECT_EQ(errno, EPROTO);
    EXPECT_EQ(taken, 0u);
    EXPECT_STREQ(control_reader_problem(&reader), GetParam().problem);
}

const refused_case refused[] = {
    {"KindZero", header(0, 0), false, {}, CONTROL_UNKNOWN_KIND},
    {"KindSix", header(6, 4) + value32(1), false, {}, CONTROL_UNKNOWN_KIND},
    {"KindHighest", header(65535, 0), true, {}, CONTROL_UNKNOWN_KIND},
    {"InputOfNoByte", header(CONTROL_INPUT, 0), false, {}, CONTROL_BAD_SIZE},
    {"InputOneByteTooLong",
     header(CONTROL_INPUT, 513) + std::string(513, 'a'),
     false,
     {},
     CONTROL_BAD_SIZE},
    {"EndOfInputWithData", header(CONTROL_END_INPUT, 1) + "x", false, {}, CONTROL_BAD_SIZE},
    {"SignalOfTwoBytes", header(CONTROL_SIGNAL, 2) + "\x02\x00"s, false, {}, CONTROL_BAD_SIZE},
    {"ResizeOfFiveBytes",
     header(CONTROL_RESIZE, 5) + std::string(5, '\x01'),
     true,
     {},
     CONTROL_BAD_SIZE},
    {"StopOfEightBytes",
     header(CONTROL_STOP, 8) + std::string(8, '\0'),
     false,
     {},
     CONTROL_BAD_SIZE},
    {"SignalZero", signal(0), false, {}, CONTROL_BAD_SIGNAL},
    {"Signal65", signal(65), false, {}, CONTROL_BAD_SIGNAL},
    {"SignalAllOnes", signal(0xFFFFFFFF), false, {}, CONTROL_BAD_SIGNAL},
    {"NoColumns", resize(0, 24), true, {}, CONTROL_BAD_WINDOW},
    {"NoRows", resize(80, 0), true, {}, CONTROL_BAD_WINDOW},
    {"ResizeOnPipes", resize(80, 24), false, {}, CONTROL_NO_TERMINAL},
    {"GraceAboveInt32", stop(0x80000000), false, {}, CONTROL_BAD_GRACE},
    {"InputAfterEndOnPipes",
     input("a") + END_INPUT + input("b"),
     false,
     {"input a", "end"},
     CONTROL_INPUT_ENDED},
    {"AfterSoundRecords", signal(2) + header(9, 0), false, {"signal 2"}, CONTROL_UNKNOWN_KIND},
};

INSTANTIATE_CASES(Records, TaplineControlReaderRefuses, refused);

// Records of every kind back to back, read with one cut at each offset and a byte at a time:
// every cut reads as the whole does.
TEST(TaplineControlReaderCuts, EveryCutReadsAsTheWhole)
{
    const std::string stream = input("hello\n") + signal(2) + resize(132, 43) + END_INPUT +
                               input(std::string(CONTROL_INPUT_MAX, 'q')) + stop(500) + input("!");
    reading whole = read_whole(stream, true);
    ASSERT_EQ(whole.problem, nullptr);
    ASSERT_EQ(whole.commands.size(), 7u);
    ASSERT_EQ(whole.again, stream);
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        reading got = read_cut(stream, true, {cut});
        EXPECT_EQ(got.commands, whole.commands) << "cut at " << cut;
        EXPECT_EQ(got.again, stream) << "cut at " << cut;
        EXPECT_EQ(got.ended, 0) << "cut at " << cut;
    }
    std::vector<std::size_t> every;
    for (std::size_t at = 1; at < stream.size(); ++at)
        every.push_back(at);
    reading bytewise = read_cut(stream, true, every);
    EXPECT_EQ(bytewise.commands, whole.commands);
    EXPECT_EQ(bytewise.again, stream);
}

// The control input ending inside a record, at any byte of it, is malformed; at a boundary it
// is the link gone.
TEST(TaplineControlReaderEnd, InsideARecordIsMalformedAtABoundaryNot)
{
    const std::string stream = input("abc") + stop(10);
    for (std::size_t end = 0; end <= stream.size(); ++end) {
        reading got = read_whole(stream.substr(0, end), false);
        bool boundary = end == 0 || end == 7 || end == stream.size();
        EXPECT_EQ(got.ended, boundary ? 0 : -1) << "ends at " << end;
        EXPECT_STREQ(got.problem, boundary ? nullptr : CONTROL_ENDS_INSIDE) << "ends at " << end;
    }
}

struct encode_case : named_case {
    control_command command;
    std::size_t room;
    int error; // 0: encoded
};

using TaplineControlEncode = case_test<encode_case>;

TEST_P(TaplineControlEncode, RefusesWhatNoReaderWouldAccept)
{
    unsigned char buffer[CONTROL_RECORD_MAX + 1];
    std::memset(buffer, 0xAA, sizeof buffer);
    errno = 0;
    long length = encode_control(&GetParam().command, buffer, GetParam().room);
    if (GetParam().error != 0) {
        EXPECT_EQ(length, -1);
        EXPECT_EQ(errno, GetParam().error);
        for (unsigned char byte : buffer)
            ASSERT_EQ(byte, 0xAA) << "nothing is written";
        return;
    }
    ASSERT_GT(length, 0);
    reading got = read_whole(std::string(reinterpret_cast<char *>(buffer), length),
                             GetParam().command.kind == CONTROL_RESIZE);
    ASSERT_EQ(got.commands.size(), 1u);
    EXPECT_EQ(got.commands[0], describe(GetParam().command));
}

const unsigned char BYTES[CONTROL_INPUT_MAX + 1] = {'a', 'b'};

const encode_case encodings[] = {
    {"Input", {CONTROL_INPUT, BYTES, 2, 0, 0, 0}, CONTROL_RECORD_MAX, 0},
    {"InputInExactRoom", {CONTROL_INPUT, BYTES, 2, 0, 0, 0}, 6, 0},
    {"InputOneByteShort", {CONTROL_INPUT, BYTES, 2, 0, 0, 0}, 5, ENOBUFS},
    {"InputOfNoByte", {CONTROL_INPUT, BYTES, 0, 0, 0, 0}, CONTROL_RECORD_MAX, EINVAL},
    {"InputTooLong",
     {CONTROL_INPUT, BYTES, CONTROL_INPUT_MAX + 1, 0, 0, 0},
     CONTROL_RECORD_MAX + 1,
     EINVAL},
    {"InputWithNoBytes", {CONTROL_INPUT, nullptr, 1, 0, 0, 0}, CONTROL_RECORD_MAX, EINVAL},
    {"EndOfInput", {CONTROL_END_INPUT, nullptr, 0, 0, 0, 0}, 4, 0},
    {"Signal", {CONTROL_SIGNAL, nullptr, 0, 9, 0, 0}, 8, 0},
    {"SignalZero", {CONTROL_SIGNAL, nullptr, 0, 0, 0, 0}, 8, EINVAL},
    {"Signal65", {CONTROL_SIGNAL, nullptr, 0, 65, 0, 0}, 8, EINVAL},
    {"Resize", {CONTROL_RESIZE, nullptr, 0, 0, 65535, 1}, 8, 0},
    {"ResizeTooWide", {CONTROL_RESIZE, nullptr, 0, 0, 65536, 1}, 8, EINVAL},
    {"ResizeNoRows", {CONTROL_RESIZE, nullptr, 0, 0, 80, 0}, 8, EINVAL},
    {"Stop", {CONTROL_STOP, nullptr, 0, 2147483647, 0, 0}, 8, 0},
    {"StopNegative", {CONTROL_STOP, nullptr, 0, -1, 0, 0}, 8, EINVAL},
    {"StopTooLong", {CONTROL_STOP, nullptr, 0, 2147483648LL, 0, 0}, 8, EINVAL},
    {"StopShortRoom", {CONTROL_STOP, nullptr, 0, 1, 0, 0}, 7, ENOBUFS},
    {"KindZero", {0, nullptr, 0, 0, 0, 0}, 8, EINVAL},
    {"KindSix", {6, nullptr, 0, 0, 0, 0}, 8, EINVAL},
};

INSTANTIATE_CASES(Commands, TaplineControlEncode, encodings);

} // namespace
