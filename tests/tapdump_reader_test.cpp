// The record reader over sound streams split at every offset, and over each way a stream
// can break the contract; encode_record against the wire form.
#include "record_reader.h"
#include "tapdump_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds record streams with start_rec, data_rec, exit_rec and raw_record, feeds them to the
// reader in many different cuts, and compares what comes out with tables of expected results.
// read_stream drives one pass: collect turns each event into a seen_record, and the outcome
// gathers those records with the reader's return codes, error offset and reason. The two tables
// supply whole streams and broken ones, and the reader must give the same answer however a stream
// is cut. The encoder tests run the other way, turning events back into bytes and comparing them
// with the same builders.
struct seen_record {
    record_kind kind;
    int sender;
    int count;
    int value;
    std::string data;
    // EXPECT_EQ on vectors of records relies on this. Being defaulted, it compares every member,
    // so a field added here joins the comparison without further work.
    bool operator==(const seen_record &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// seen_record. It prints the payload's size, which keeps blocks of 512 bytes and control
// characters out of failure messages.
void PrintTo(const seen_record &r, std::ostream *os)
{
    *os << "{kind " << r.kind << ", sender " << r.sender << ", count " << r.count << ", value "
        << r.value << ", " << r.data.size() << " bytes}";
}

// Callback for reader_feed; context must point to a vector of seen_record. The payload is copied,
// so a record stays valid after the callback returns.
void collect(const port_event &event, void *context)
{
    auto *seen = static_cast<std::vector<seen_record> *>(context);
    // The values follow the member order of seen_record. The string is built with an explicit size
    // because payloads hold zero bytes: an exit value of 10 arrives as 0A 00.
    seen->push_back({event.kind, event.sender, event.count, event.value,
                     std::string(reinterpret_cast<const char *>(event.data), event.size)});
}

struct outcome {
    std::vector<seen_record> records;
    int fed = 0;        // reader_feed's last result
    int finished = 0;   // reader_finish's result
    uint64_t offset = 0;
    // Empty when the reader gave no reason. Held as a string so that comparisons look at the text
    // and not at pointers.
    std::string reason;
};

// Feeds `stream` in pieces that end at each of `cuts`, then the rest, then finishes.
outcome read_stream(const std::string &stream, const std::vector<size_t> &cuts)
{
    // One reader serves every call, so reader_init has to clear whatever the previous stream left,
    // a broken state included, or results would depend on the order of cases.
    static record_reader reader;
    reader_init(reader);
    outcome out;
    const auto *bytes = reinterpret_cast<const unsigned char *>(stream.data());
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    // Cuts must ascend and stay within the stream, since end - at is unsigned and would wrap. With
    // cuts {2} and 6 bytes, the ends are 2 and 6, giving pieces of 2 and 4 bytes.
    ends.push_back(stream.size());
    for (size_t end : ends) {
        // Feeding goes on after a failure, so fed holds the last piece's result and a broken
        // reader must hand on nothing more from later pieces.
        out.fed = reader_feed(reader, bytes + at, end - at, collect, &out.records);
        at = end;
    }
    out.finished = reader_finish(reader);
    out.offset = reader.error_offset;
    out.reason = reader.error_reason ? reader.error_reason : "";
    return out;
}

// The end of the stream is left out because read_stream adds it: size 4 gives cuts 1, 2 and 3.
// Sizes 0 and 1 give no cuts.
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
    // Both bounds are included on purpose: a cut at 0 makes the first piece empty and a cut at
    // size makes the last one empty, so the reader must accept feeds of zero bytes.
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

const std::string CANNOT_PIPE = "Cannot pipe mern tapline.\n";

struct sound_case {
    const char *name;
    std::string stream;
    std::vector<seen_record> records;
};

// The first record's count decides how it reads: 2 makes it a start record, another count from 1
// to 512 an error record that is the whole stream. After a start record, a count of 2 is plain
// output, as the "ab" case shows. An exit record has count -1 yet still carries a two-byte value.
std::vector<sound_case> sound_cases()
{
    std::string block(512, 'b');
    // Six bytes, 07 00 FF FF FF FF, which alone would be a full exit record from sender 7. A
    // reader that lost its place in the payload would end the stream here.
    std::string header_like = raw_record(7, -1, "") + "\xff\xff";  // bytes that look like a header
    return {
        {"child writes nothing", start_rec(0x0A0A, 1234) + exit_rec(0x0A0A, 10),
         {{RECORD_START, 0x0A0A, 2, 1234, le16(1234)}, {RECORD_EXIT, 0x0A0A, -1, 10, le16(10)}}},
        {"outputs of 1, 2 and 512 bytes",
         start_rec(7, 300) + data_rec(7, "x") + data_rec(7, "ab") + data_rec(7, block) +
             exit_rec(7, 0),
         {{RECORD_START, 7, 2, 300, le16(300)},
          {RECORD_OUTPUT, 7, 1, 0, "x"},
          {RECORD_OUTPUT, 7, 2, 0, "ab"},
          {RECORD_OUTPUT, 7, 512, 0, block},
          {RECORD_EXIT, 7, -1, 0, le16(0)}}},
        {"output that looks like headers", start_rec(7, 1) + data_rec(7, header_like) + exit_rec(7, 1),
         {{RECORD_START, 7, 2, 1, le16(1)},
          {RECORD_OUTPUT, 7, 6, 0, header_like},
          {RECORD_EXIT, 7, -1, 1, le16(1)}}},
        {"fields with the top bit set", start_rec(-1, -32768) + data_rec(-1, "\r\n") + exit_rec(-1, 255),
         {{RECORD_START, -1, 2, -32768, le16(-32768)},
          {RECORD_OUTPUT, -1, 2, 0, "\r\n"},
          {RECORD_EXIT, -1, -1, 255, le16(255)}}},
        {"error record", data_rec(99, CANNOT_PIPE), {{RECORD_ERROR, 99, 26, 0, CANNOT_PIPE}}},
        {"error record of 1 byte", data_rec(99, "e"), {{RECORD_ERROR, 99, 1, 0, "e"}}},
        {"error record of 512 bytes", data_rec(99, block), {{RECORD_ERROR, 99, 512, 0, block}}},
    };
}

TEST(RecordReader, SoundStreamsReadAlikeHoweverSplit)
{
    for (const sound_case &c : sound_cases()) {
        for (const std::vector<size_t> &cuts : splits(c.stream.size())) {
            SCOPED_TRACE(std::string(c.name) + ", " + split_name(cuts));
            outcome out = read_stream(c.stream, cuts);
            EXPECT_EQ(out.fed, 0);
            EXPECT_EQ(out.finished, 0);
            EXPECT_EQ(out.reason, "");
            EXPECT_EQ(out.records, c.records);
        }
    }
}

// Feeding single bytes checks reader_done before each one, so a fresh reader and one lacking only
// the last byte must both say no. The null callback shows that a stream can be checked without
// receiving its records.
TEST(RecordReader, DoneOnlyOnceTheLastRecordIsWhole)
{
    for (const sound_case &c : sound_cases()) {
        SCOPED_TRACE(c.name);
        record_reader reader;
        reader_init(reader);
        const auto *bytes = reinterpret_cast<const unsigned char *>(c.stream.data());
        for (size_t i = 0; i < c.stream.size(); ++i) {
            EXPECT_FALSE(reader_done(reader)) << "after " << i << " bytes";
            ASSERT_EQ(reader_feed(reader, bytes + i, 1, nullptr, nullptr), 0);
        }
        EXPECT_TRUE(reader_done(reader));
    }
}

struct broken_case {
    const char *name;
    std::string stream;
    size_t records_before;   // sound records handed on before the break
    // Where the offending record begins, or the stream's length when it ends too soon.
    uint64_t offset;
    const char *reason;
};

// With a 6-byte start record, a bad second record is reported at 6. Adding the 5 bytes of output
// "a" moves a changed sender to 11, while a payload cut after 2 of its 5 bytes is reported at 6 +
// 4 + 2 = 12. Sender 0x0105 shares its low byte with 5, so both bytes must be compared. Ending
// between records gives REASON_ENDS_EARLY, ending within one REASON_ENDS_IN_RECORD.
std::vector<broken_case> broken_cases()
{
    std::string start = start_rec(5, 40);   // 6 bytes
    std::string error = data_rec(5, CANNOT_PIPE);
    return {
        {"empty stream", "", 0, 0, REASON_EMPTY},
        {"exit record first", exit_rec(5, 0), 0, 0, REASON_FIRST_RECORD},
        {"count 0 first", raw_record(5, 0, "") + exit_rec(5, 0), 0, 0, REASON_COUNT_ZERO},
        {"count 0 after start", start + raw_record(5, 0, "") + exit_rec(5, 0), 1, 6, REASON_COUNT_ZERO},
        {"count -2", start + raw_record(5, -2, "ab"), 1, 6, REASON_COUNT_BELOW},
        {"count -32768", start + raw_record(5, -32768, "ab"), 1, 6, REASON_COUNT_BELOW},
        {"count 513 first", raw_record(5, 513, std::string(513, 'e')), 0, 0, REASON_COUNT_ABOVE},
        {"count 32767", start + raw_record(5, 32767, "x"), 1, 6, REASON_COUNT_ABOVE},
        {"bad count outranks a changed sender", start + raw_record(6, 0, ""), 1, 6, REASON_COUNT_ZERO},
        {"sender changed on output", start + data_rec(5, "a") + data_rec(6, "b") + exit_rec(5, 0), 2,
         11, REASON_SENDER_CHANGED},
        {"sender changed on exit", start + exit_rec(0x0105, 0), 1, 6, REASON_SENDER_CHANGED},
        {"stray byte after exit", start + exit_rec(5, 0) + "x", 2, 12, REASON_AFTER_EXIT},
        {"second exit record", start + exit_rec(5, 0) + exit_rec(5, 0), 2, 12, REASON_AFTER_EXIT},
        {"record after error", error + start, 1, 30, REASON_AFTER_ERROR},
        {"ends inside the first header", start.substr(0, 3), 0, 3, REASON_ENDS_IN_RECORD},
        {"ends inside the start record", start.substr(0, 5), 0, 5, REASON_ENDS_IN_RECORD},
        {"ends inside a header", start + std::string("\x05\x00\x01", 3), 1, 9, REASON_ENDS_IN_RECORD},
        {"ends inside a payload", start + raw_record(5, 5, "ab"), 1, 12, REASON_ENDS_IN_RECORD},
        {"ends inside the exit record", start + exit_rec(5, 0).substr(0, 5), 1, 11,
         REASON_ENDS_IN_RECORD},
        {"ends inside an error record", error.substr(0, 20), 0, 20, REASON_ENDS_IN_RECORD},
        {"ends after the start record", start, 1, 6, REASON_ENDS_EARLY},
        {"ends after an output record", start + data_rec(5, "abc"), 2, 13, REASON_ENDS_EARLY},
    };
}

TEST(RecordReader, BrokenStreamsSayWhereAndWhyHoweverSplit)
{
    for (const broken_case &c : broken_cases()) {
        for (const std::vector<size_t> &cuts : splits(c.stream.size())) {
            SCOPED_TRACE(std::string(c.name) + ", " + split_name(cuts));
            outcome out = read_stream(c.stream, cuts);
            // Only the finish result is checked for every case, because a stream that merely stops
            // short has no fault that feeding could see.
            EXPECT_EQ(out.finished, -1);
            EXPECT_EQ(out.records.size(), c.records_before);
            EXPECT_EQ(out.offset, c.offset);
            EXPECT_EQ(out.reason, c.reason);
        }
    }
}

// A break found while feeding shows in the feed's own result, not only at the end.
TEST(RecordReader, FeedFailsAtTheBreakAndStaysBroken)
{
    record_reader reader;
    reader_init(reader);
    std::vector<seen_record> seen;
    std::string stream = start_rec(5, 40) + raw_record(5, 0, "") + data_rec(5, "late");
    const auto *bytes = reinterpret_cast<const unsigned char *>(stream.data());
    EXPECT_EQ(reader_feed(reader, bytes, stream.size(), collect, &seen), -1);
    EXPECT_EQ(seen.size(), 1u);
    // This record would be sound after the start record, but the break must hold: no new event,
    // and the first offset and reason stay as they were.
    std::string more = exit_rec(5, 0);
    EXPECT_EQ(reader_feed(reader, reinterpret_cast<const unsigned char *>(more.data()), more.size(),
                          collect, &seen),
              -1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(reader_finish(reader), -1);
    EXPECT_EQ(reader.error_offset, 6u);
    EXPECT_STREQ(reader.error_reason, REASON_COUNT_ZERO);
    EXPECT_FALSE(reader_done(reader));
}

// A refused event gives size 0 and so an empty string, which the refusal tests look for.
std::string encode(const port_event &event)
{
    unsigned char out[RECORD_MAX_BYTES];
    size_t size = encode_record(event, out);
    return std::string(reinterpret_cast<const char *>(out), size);
}

void encode_into(const port_event &event, void *context)
{
    *static_cast<std::string *>(context) += encode(event);
}

// The reader's events go straight into the encoder, so the joined output must equal the input byte
// for byte. A refused event would add nothing and show up as a shorter string.
TEST(EncodeRecord, EveryRecordReadEncodesBackToItsBytes)
{
    for (const sound_case &c : sound_cases()) {
        SCOPED_TRACE(c.name);
        record_reader reader;
        reader_init(reader);
        std::string again;
        ASSERT_EQ(reader_feed(reader, reinterpret_cast<const unsigned char *>(c.stream.data()),
                              c.stream.size(), encode_into, &again),
                  0);
        EXPECT_EQ(again, c.stream);
    }
}

// Count and data are left at 0 and null, so the encoder has to supply count 2 or -1 itself and
// write the value low byte first: 10 becomes 0A 00. The literals pin the layout independently of
// the builders, with explicit lengths because they contain zero bytes.
TEST(EncodeRecord, StartAndExitComeFromTheirValue)
{
    EXPECT_EQ(encode({RECORD_START, 0x0A0A, 0, nullptr, 0, 10}), start_rec(0x0A0A, 10));
    EXPECT_EQ(encode({RECORD_EXIT, -2, 0, nullptr, 0, -2}), exit_rec(-2, -2));
    EXPECT_EQ(encode({RECORD_START, 1, 0, nullptr, 0, 1}), std::string("\x01\x00\x02\x00\x01\x00", 6));
    EXPECT_EQ(encode({RECORD_EXIT, 1, 0, nullptr, 0, 10}), std::string("\x01\x00\xff\xff\x0a\x00", 6));
}

TEST(EncodeRecord, RefusesWhatNoStreamCarries)
{
    // One byte over the limit, so the oversized event below still describes memory that exists.
    unsigned char big[PORT_BLOCK_SIZE + 1] = {};
    const unsigned char two[2] = {'o', 'k'};
    EXPECT_EQ(encode({RECORD_OUTPUT, 1, 0, big, 0, 0}), "");
    EXPECT_EQ(encode({RECORD_OUTPUT, 1, 0, big, PORT_BLOCK_SIZE + 1, 0}), "");
    EXPECT_EQ(encode({RECORD_ERROR, 1, 0, big, 0, 0}), "");
    // An error record of 2 bytes would read back as a start record, so it is refused, while output
    // of the same 2 bytes is accepted on the next line.
    EXPECT_EQ(encode({RECORD_ERROR, 1, 0, two, 2, 0}), "");
    EXPECT_EQ(encode({RECORD_OUTPUT, 1, 0, two, 2, 0}), data_rec(1, "ok"));
    EXPECT_EQ(encode({RECORD_ERROR, 1, 0, big, PORT_BLOCK_SIZE, 0}).size(), RECORD_MAX_BYTES + 0u);
}

} // namespace
