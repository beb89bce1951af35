// The record reader through its C interface: sound streams cut at every offset, each way a
// stream can break the order, and a reader that stays broken.
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/tapclient_records.h"
#include "tests/tapclient_streams.h"

namespace {

using reader_ptr = std::unique_ptr<tap_reader, decltype(&tap_reader_free)>;

reader_ptr new_reader()
{
    reader_ptr reader(tap_reader_new(), tap_reader_free);
    EXPECT_NE(reader, nullptr);
    return reader;
}

struct outcome {
    std::vector<seen_record> records;
    int fed = 0;       // tap_reader_feed's last result
    int ended = 0;     // tap_reader_end's result
    int end_error = 0; // errno after a failed end
    unsigned long long offset = 0;
    std::string problem;
};

// Feeds `stream` in pieces that end at each of `cuts`, then the rest, then ends it.
outcome read_stream(const std::string &stream, const std::vector<size_t> &cuts)
{
    reader_ptr reader = new_reader();
    outcome out;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (size_t end : ends) {
        out.fed = tap_reader_feed(reader.get(), stream.data() + at, end - at, collect_record,
                                  &out.records);
        at = end;
    }
    errno = 0;
    out.ended = tap_reader_end(reader.get());
    out.end_error = errno;
    const char *problem = tap_reader_problem(reader.get(), &out.offset);
    out.problem = problem != nullptr ? problem : "";
    return out;
}

std::vector<size_t> every_byte(size_t size)
{
    std::vector<size_t> cuts;
    for (size_t i = 1; i < size; ++i)
        cuts.push_back(i);
    return cuts;
}

// Every way of cutting the stream the tests try: whole, one byte at a time, and in two at
// each offset.
std::vector<std::vector<size_t>> splits(size_t size)
{
    std::vector<std::vector<size_t>> all{{}, every_byte(size)};
    for (size_t i = 0; i <= size; ++i)
        all.push_back({i});
    return all;
}

std::string split_name(const std::vector<size_t> &cuts)
{
    std::string name = "cut at";
    for (size_t cut : cuts)
        name.append(" ").append(std::to_string(cut));
    return name;
}

const std::string BLOCK(512, 'b');
const std::string HEADER_LIKE = raw_record(7, -1, "") + "\xff\xff"; // bytes that look like a header

struct sound_case : named_case {
    std::string stream;
    std::vector<seen_record> records;
};

const sound_case SOUND_CASES[] = {
    {"ChildWritesNothing",
     start_rec(0x0A0A, 1234) + exit_rec(0x0A0A, 10),
     {{TAP_START, 0x0A0A, 1234, ""}, {TAP_EXIT, 0x0A0A, 10, ""}}},
    {"OutputsOf1And2And512Bytes",
     start_rec(7, 300) + data_rec(7, "x") + data_rec(7, "ab") + data_rec(7, BLOCK) + exit_rec(7, 0),
     {{TAP_START, 7, 300, ""},
      {TAP_OUTPUT, 7, 0, "x"},
      {TAP_OUTPUT, 7, 0, "ab"},
      {TAP_OUTPUT, 7, 0, BLOCK},
      {TAP_EXIT, 7, 0, ""}}},
    {"OutputThatLooksLikeHeaders",
     start_rec(7, 1) + data_rec(7, HEADER_LIKE) + exit_rec(7, 1),
     {{TAP_START, 7, 1, ""}, {TAP_OUTPUT, 7, 0, HEADER_LIKE}, {TAP_EXIT, 7, 1, ""}}},
    {"FieldsWithTheTopBitSet",
     start_rec(-1, -32768) + data_rec(-1, "\r\n") + exit_rec(-1, 255),
     {{TAP_START, -1, -32768, ""}, {TAP_OUTPUT, -1, 0, "\r\n"}, {TAP_EXIT, -1, 255, ""}}},
    {"ErrorRecord", data_rec(99, PIPE_FAILED), {{TAP_ERROR, 99, 0, PIPE_FAILED}}},
    {"ErrorRecordOf1Byte", data_rec(99, "e"), {{TAP_ERROR, 99, 0, "e"}}},
    {"ErrorRecordOf512Bytes", data_rec(99, BLOCK), {{TAP_ERROR, 99, 0, BLOCK}}},
};

using TapclientReaderSound = case_test<sound_case>;

TEST_P(TapclientReaderSound, ReadsAlikeHoweverCut)
{
    const sound_case &c = GetParam();
    for (const std::vector<size_t> &cuts : splits(c.stream.size())) {
        SCOPED_TRACE(split_name(cuts));
        outcome out = read_stream(c.stream, cuts);
        EXPECT_EQ(out.fed, 0);
        EXPECT_EQ(out.ended, 0);
        EXPECT_EQ(out.problem, "");
        EXPECT_EQ(out.records, c.records);
    }
}

// Every record the reader hands out carries all its stream bytes: written back by hand, the
// records give the stream again.
TEST_P(TapclientReaderSound, RecordsWriteBackToTheirBytes)
{
    const sound_case &c = GetParam();
    std::string again;
    for (const seen_record &record : read_stream(c.stream, {}).records) {
        if (record.kind == TAP_START)
            again += start_rec(record.sender, record.value);
        else if (record.kind == TAP_EXIT)
            again += exit_rec(record.sender, record.value);
        else
            again += data_rec(record.sender, record.data);
    }
    EXPECT_EQ(again, c.stream);
}

// Ending the input before the last record is whole is never a sound end.
TEST_P(TapclientReaderSound, EndsSoundlyOnlyOnceTheLastRecordIsWhole)
{
    const std::string &stream = GetParam().stream;
    for (size_t size = 0; size < stream.size(); ++size) {
        SCOPED_TRACE("after " + std::to_string(size) + " bytes");
        reader_ptr reader = new_reader();
        ASSERT_EQ(tap_reader_feed(reader.get(), stream.data(), size, nullptr, nullptr), 0);
        EXPECT_EQ(tap_reader_end(reader.get()), -1);
    }
    reader_ptr reader = new_reader();
    ASSERT_EQ(tap_reader_feed(reader.get(), stream.data(), stream.size(), nullptr, nullptr), 0);
    EXPECT_EQ(tap_reader_end(reader.get()), 0);
    EXPECT_EQ(tap_reader_problem(reader.get(), nullptr), nullptr);
}

INSTANTIATE_CASES(Streams, TapclientReaderSound, SOUND_CASES);

struct broken_case : named_case {
    std::string stream;
    size_t records_before; // sound records handed on before the break
    unsigned long long offset;
    const char *problem;
};

const std::string START = start_rec(5, 40); // 6 bytes
const std::string ERROR_RECORD = data_rec(5, PIPE_FAILED);

const broken_case BROKEN_CASES[] = {
    {"EmptyStream", "", 0, 0, "stream is empty"},
    {"ExitRecordFirst", exit_rec(5, 0), 0, 0, "first record is neither start nor error"},
    {"Count0First", raw_record(5, 0, "") + exit_rec(5, 0), 0, 0, "count 0"},
    {"Count0AfterStart", START + raw_record(5, 0, "") + exit_rec(5, 0), 1, 6, "count 0"},
    {"CountMinus2", START + raw_record(5, -2, "ab"), 1, 6, "count below -1"},
    {"CountMinus32768", START + raw_record(5, -32768, "ab"), 1, 6, "count below -1"},
    {"Count513First", raw_record(5, 513, std::string(513, 'e')), 0, 0, "count above 512"},
    {"Count32767", START + raw_record(5, 32767, "x"), 1, 6, "count above 512"},
    {"BadCountOutranksAChangedSender", START + raw_record(6, 0, ""), 1, 6, "count 0"},
    {"SenderChangedOnOutput", START + data_rec(5, "a") + data_rec(6, "b") + exit_rec(5, 0), 2, 11,
     "sender changed"},
    {"SenderChangedOnExit", START + exit_rec(0x0105, 0), 1, 6, "sender changed"},
    {"StrayByteAfterExit", START + exit_rec(5, 0) + "x", 2, 12, "record after the exit record"},
    {"SecondExitRecord", START + exit_rec(5, 0) + exit_rec(5, 0), 2, 12,
     "record after the exit record"},
    {"RecordAfterError", ERROR_RECORD + START, 1, 30, "record after the error record"},
    {"EndsInsideTheFirstHeader", START.substr(0, 3), 0, 3, "stream ends inside a record"},
    {"EndsInsideTheStartRecord", START.substr(0, 5), 0, 5, "stream ends inside a record"},
    {"EndsInsideAHeader", START + std::string("\x05\x00\x01", 3), 1, 9,
     "stream ends inside a record"},
    {"EndsInsideAPayload", START + raw_record(5, 5, "ab"), 1, 12, "stream ends inside a record"},
    {"EndsInsideTheExitRecord", START + exit_rec(5, 0).substr(0, 5), 1, 11,
     "stream ends inside a record"},
    {"EndsInsideAnErrorRecord", ERROR_RECORD.substr(0, 20), 0, 20, "stream ends inside a record"},
    {"EndsAfterTheStartRecord", START, 1, 6, "stream ends before its exit record"},
    {"EndsAfterAnOutputRecord", START + data_rec(5, "abc"), 2, 13,
     "stream ends before its exit record"},
};

using TapclientReaderBroken = case_test<broken_case>;

TEST_P(TapclientReaderBroken, SaysWhereAndWhyHoweverCut)
{
    const broken_case &c = GetParam();
    for (const std::vector<size_t> &cuts : splits(c.stream.size())) {
        SCOPED_TRACE(split_name(cuts));
        outcome out = read_stream(c.stream, cuts);
        EXPECT_EQ(out.ended, -1);
        EXPECT_EQ(out.end_error, EPROTO);
        EXPECT_EQ(out.records.size(), c.records_before);
        EXPECT_EQ(out.offset, c.offset);
        EXPECT_EQ(out.problem, c.problem);
    }
}

INSTANTIATE_CASES(Streams, TapclientReaderBroken, BROKEN_CASES);

// A break found while feeding shows in the feed's own result, not only at the end, and the
// first offset and reason stay whatever comes after.
TEST(TapclientReader, FeedFailsAtTheBreakAndStaysBroken)
{
    reader_ptr reader = new_reader();
    std::vector<seen_record> seen;
    std::string stream = start_rec(5, 40) + raw_record(5, 0, "") + data_rec(5, "late");
    errno = 0;
    EXPECT_EQ(tap_reader_feed(reader.get(), stream.data(), stream.size(), collect_record, &seen),
              -1);
    EXPECT_EQ(errno, EPROTO);
    EXPECT_EQ(seen.size(), 1u);
    std::string more = exit_rec(5, 0);
    EXPECT_EQ(tap_reader_feed(reader.get(), more.data(), more.size(), collect_record, &seen), -1);
    EXPECT_EQ(tap_reader_feed(reader.get(), more.data(), 0, collect_record, &seen), -1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(tap_reader_end(reader.get()), -1);
    EXPECT_EQ(tap_reader_end(reader.get()), -1);
    unsigned long long offset = 0;
    EXPECT_STREQ(tap_reader_problem(reader.get(), &offset), "count 0");
    EXPECT_EQ(offset, 6u);
}

} // namespace
