// The record reader through its C interface: sound streams cut at every offset, each way a
// stream can break the order, and a reader that stays broken.
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/expected_messages.h"
#include "tests/tapclient_records.h"
#include "tests/tapclient_streams.h"

namespace {

using reader_ptr = std::unique_ptr<tap_reader, decltype(&tap_reader_free)>;

// A null reader is noted as a failure but still returned: gtest's ASSERT macros work only in
// functions that return void. The pointer carries tap_reader_free, so a test that leaves early
// still frees its reader.
reader_ptr new_reader()
{
    reader_ptr reader(tap_reader_new(), tap_reader_free);
    EXPECT_NE(reader, nullptr);
    return reader;
}

// All that one reading of a stream leaves behind, gathered so that the same stream cut in
// different ways can be compared field by field.
struct outcome {
    std::vector<seen_record> records;
    // Overwritten by each piece, so a failure in an earlier piece shows here only because a broken
    // reader goes on failing.
    int fed = 0;       // tap_reader_feed's last result
    int ended = 0;     // tap_reader_end's result
    int end_error = 0; // errno after a failed end
    unsigned long long offset = 0;
    std::string problem;
    std::optional<int> program_id;  // as tap_reader_program_id gives it at the end
    std::optional<int> wait_status; // as tap_reader_wait_status gives it at the end
};

// Feeds `stream` in pieces that end at each of `cuts`, then the rest, then ends it.
outcome read_stream(const std::string &stream, const std::vector<size_t> &cuts)
{
    reader_ptr reader = new_reader();
    outcome out;
    size_t at = 0;
    // The stream's size is added as a last cut, which makes the rest a piece like the others. Cuts
    // must rise and stay within the stream, or `end - at` would wrap around. A cut at 0 or at the
    // size gives an empty piece, which is fed all the same.
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (size_t end : ends) {
        // The loop goes on after a failed feed, so a broken stream also tries what the reader does
        // with the pieces that come after its break.
        out.fed = tap_reader_feed(reader.get(), stream.data() + at, end - at, collect_record,
                                  &out.records);
        at = end;
    }
    // Cleared so that end_error cannot hold an errno left by one of the feeds.
    errno = 0;
    out.ended = tap_reader_end(reader.get());
    out.end_error = errno;
    const char *problem = tap_reader_problem(reader.get(), &out.offset);
    // A reader without a problem gives null, kept here as the empty string so that sound cases can
    // compare against "".
    out.problem = problem != nullptr ? problem : "";
    pid_t id = 0;
    int status = 0;
    // Asked for after the end, on sound and broken streams alike. A stream that brought no
    // program-id record must fail with ENODATA, not give a made-up id.
    if (tap_reader_program_id(reader.get(), &id) == 0)
        out.program_id = id;
    else
        EXPECT_EQ(errno, ENODATA);
    // Kept apart from the exit record's value: a stream may carry an exit record and still have no
    // wait status to give.
    if (tap_reader_wait_status(reader.get(), &status) == 0)
        out.wait_status = status;
    else
        EXPECT_EQ(errno, ENODATA);
    return out;
}

// Cuts from 1 to size - 1, as read_stream adds the final one itself: size 3 gives cuts 1 and 2, so
// three pieces of one byte. Sizes 0 and 1 give no cuts.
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
    // The first entry has no cuts and feeds the stream whole; the second feeds it byte by byte.
    std::vector<std::vector<size_t>> all{{}, every_byte(size)};
    // Both bounds are included, so an empty piece is tried before the first byte and after the
    // last. A stream of 12 bytes is read 15 ways: 2 from above and 13 here.
    for (size_t i = 0; i <= size; ++i)
        all.push_back({i});
    return all;
}

// Names the failing split in a test's trace, such as "cut at 6"; for the whole stream nothing
// follows "cut at".
std::string split_name(const std::vector<size_t> &cuts)
{
    std::string name = "cut at";
    for (size_t cut : cuts)
        name.append(" ").append(std::to_string(cut));
    return name;
}

// The longest payload a record may carry: the broken cases show 513 bytes refused, both as a plain
// count and as an extended size.
const std::string BLOCK(512, 'b');
// Output has to be taken by its counted length alone; a reader that searched it for headers would
// lose its place in the stream.
const std::string HEADER_LIKE = raw_record(7, -1, "") + "\xff\xff"; // bytes that look like a header

// The last two fields default to none, so a case without a program-id or wait-status record can
// leave them out and the tests then expect the reader to report none.
struct sound_case : named_case {
    std::string stream;
    std::vector<seen_record> records;
    std::optional<int> program_id = std::nullopt;
    std::optional<int> wait_status = std::nullopt;
};

// 123456 is E240 in its low 16 bits, what the start record carries of it.
const std::string WIDE_ID = extended_rec(7, KIND_PROGRAM_ID, le32(123456));
// A SIGSEGV with a core, as waitpid(2) gives it.
constexpr int SEGV_CORE_STATUS = SIGSEGV | 0x80;
// With SIGSEGV as 11 the status is 11 | 0x80 = 139, the same number as the exit value 128 + 11.
// The case with SIGKILL is one where the two differ: wait status 9, exit value 137.
const std::string SEGV_STATUS = extended_rec(7, KIND_WAIT_STATUS, le32(SEGV_CORE_STATUS));

// Program-id and wait-status records stand in a stream but not in its expected records, since the
// reader keeps them for its two getters. The start record's value is signed 16 bits: 123456 is
// 0x1E240, its low half 0xE240 is 57920, and 57920 - 65536 gives the -7616 below. A data record
// that comes first is an error record and is the whole stream, with no exit record after it; the
// same record after a start is output.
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
    {"FullStatusIsKeptNotHandedOn",
     start_rec(7, -7616) + WIDE_ID + data_rec(7, "x") + SEGV_STATUS + exit_rec(7, 139),
     {{TAP_START, 7, -7616, ""}, {TAP_OUTPUT, 7, 0, "x"}, {TAP_EXIT, 7, 139, ""}},
     123456,
     SEGV_CORE_STATUS},
    {"WideValuesAtTheirBounds",
     start_rec(7, -1) + extended_rec(7, KIND_PROGRAM_ID, le32(0x7FFFFFFF)) +
         extended_rec(7, KIND_WAIT_STATUS, le32(-1)) + exit_rec(7, -1),
     {{TAP_START, 7, -1, ""}, {TAP_EXIT, 7, -1, ""}},
     0x7FFFFFFF,
     -1},
    {"ProgramIdAlone",
     start_rec(7, 1) + WIDE_ID + exit_rec(7, 0),
     {{TAP_START, 7, 1, ""}, {TAP_EXIT, 7, 0, ""}},
     123456},
    {"WaitStatusRightAfterTheStart",
     start_rec(7, 1) + SEGV_STATUS + exit_rec(7, 139),
     {{TAP_START, 7, 1, ""}, {TAP_EXIT, 7, 139, ""}},
     std::nullopt,
     SEGV_CORE_STATUS},
    {"StandardErrorOf1And512Bytes",
     start_rec(7, 1) + extended_rec(7, KIND_STDERR, "e") + data_rec(7, "o") +
         extended_rec(7, KIND_STDERR, BLOCK) + exit_rec(7, 0),
     {{TAP_START, 7, 1, ""},
      {TAP_STDERR, 7, 0, "e"},
      {TAP_OUTPUT, 7, 0, "o"},
      {TAP_STDERR, 7, 0, BLOCK},
      {TAP_EXIT, 7, 0, ""}}},
    {"StoppedAndContinued",
     start_rec(7, 1) + extended_rec(7, KIND_STOPPED, le32(SIGTSTP)) +
         extended_rec(7, KIND_CONTINUED, "") + extended_rec(7, KIND_STOPPED, le32(SIGSTOP)) +
         exit_rec(7, 0),
     {{TAP_START, 7, 1, ""},
      {TAP_STOPPED, 7, SIGTSTP, ""},
      {TAP_CONTINUED, 7, 0, ""},
      {TAP_STOPPED, 7, SIGSTOP, ""},
      {TAP_EXIT, 7, 0, ""}}},
    {"JobProblemThenTheEnd",
     start_rec(7, 1) + WIDE_ID + extended_rec(7, KIND_JOB_PROBLEM, "bad control record") +
         extended_rec(7, KIND_WAIT_STATUS, le32(SIGKILL)) + exit_rec(7, 137),
     {{TAP_START, 7, 1, ""}, {TAP_ERROR, 7, 0, "bad control record"}, {TAP_EXIT, 7, 137, ""}},
     123456,
     SIGKILL},
    {"JobProblemOf512Bytes",
     start_rec(7, 1) + extended_rec(7, KIND_JOB_PROBLEM, BLOCK) + exit_rec(7, 137),
     {{TAP_START, 7, 1, ""}, {TAP_ERROR, 7, 0, BLOCK}, {TAP_EXIT, 7, 137, ""}}},
};

// The wire form of a record handed out, for the stream read after the error record `first`.
std::string record_again(const seen_record &record, bool first)
{
    // Inverts what the reader did for one record. Kinds with a number in an extended record go
    // back through le32, while start and exit records take their value as it is.
    switch (record.kind) {
    case TAP_START: return start_rec(record.sender, record.value);
    case TAP_EXIT: return exit_rec(record.sender, record.value);
    case TAP_STDERR: return extended_rec(record.sender, KIND_STDERR, record.data);
    case TAP_STOPPED: return extended_rec(record.sender, KIND_STOPPED, le32(record.value));
    case TAP_CONTINUED: return extended_rec(record.sender, KIND_CONTINUED, "");
    case TAP_ERROR:
        // TAP_ERROR has two wire forms that look the same once handed out: a plain data record at
        // the head of a stream, and a job-problem record after a start. Only the place in the
        // stream tells them apart.
        return first ? data_rec(record.sender, record.data)
                     : extended_rec(record.sender, KIND_JOB_PROBLEM, record.data);
    default: return data_rec(record.sender, record.data);
    }
}

using TapclientReaderSound = case_test<sound_case>;

// Cutting must not show in the result: each split is compared with the same expected values, not
// just with the other splits.
TEST_P(TapclientReaderSound, ReadsAlikeHoweverCut)
{
    const sound_case &c = GetParam();
    for (const std::vector<size_t> &cuts : splits(c.stream.size())) {
        SCOPED_TRACE(split_name(cuts));
        outcome out = read_stream(c.stream, cuts);
        EXPECT_EQ(out.fed, 0);
        EXPECT_EQ(out.ended, 0);
        EXPECT_EQ(out.problem, "");
        // A payload split between feeds still arrives as one record: 512 bytes cut in the middle
        // are expected as a single record of 512, never as two parts.
        EXPECT_EQ(out.records, c.records);
        EXPECT_EQ(out.program_id, c.program_id);
        EXPECT_EQ(out.wait_status, c.wait_status);
    }
}

// Every record the reader hands out carries all its stream bytes: written back by hand, the
// records give the stream again.
TEST_P(TapclientReaderSound, RecordsWriteBackToTheirBytes)
{
    const sound_case &c = GetParam();
    std::string again;
    outcome out = read_stream(c.stream, {});
    // The two kept values come back from the getters, so they are put in by position: the wait
    // status just before the exit record, the program id just after the start record. Any other
    // place would not give the same bytes, and the reader refuses it.
    for (const seen_record &record : out.records) {
        // What the reader keeps goes back in its one place.
        if (record.kind == TAP_EXIT && out.wait_status)
            again += extended_rec(record.sender, KIND_WAIT_STATUS, le32(*out.wait_status));
        // `again` is empty only for the first record, as each record written adds at least its
        // header. That is how record_again learns which form an error takes.
        again += record_again(record, again.empty());
        if (record.kind == TAP_START && out.program_id)
            again += extended_rec(record.sender, KIND_PROGRAM_ID, le32(*out.program_id));
    }
    EXPECT_EQ(again, c.stream);
}

// Ending the input before the last record is whole is never a sound end.
TEST_P(TapclientReaderSound, EndsSoundlyOnlyOnceTheLastRecordIsWhole)
{
    const std::string &stream = GetParam().stream;
    // Stops one byte short of the full stream and begins at 0, so the empty stream is tried as
    // well.
    for (size_t size = 0; size < stream.size(); ++size) {
        SCOPED_TRACE("after " + std::to_string(size) + " bytes");
        // A fresh reader for each prefix, because a failed end leaves a reader broken for good.
        reader_ptr reader = new_reader();
        // A prefix is unfinished, not wrong: feeding it must succeed, and only the end can tell
        // that bytes are lacking. The null callback shows that a stream can be checked without
        // taking its records.
        ASSERT_EQ(tap_reader_feed(reader.get(), stream.data(), size, nullptr, nullptr), 0);
        EXPECT_EQ(tap_reader_end(reader.get()), -1);
    }
    // The counterpart to the loop: the last byte alone turns the failing end into a sound one.
    reader_ptr reader = new_reader();
    ASSERT_EQ(tap_reader_feed(reader.get(), stream.data(), stream.size(), nullptr, nullptr), 0);
    EXPECT_EQ(tap_reader_end(reader.get()), 0);
    EXPECT_EQ(tap_reader_problem(reader.get(), nullptr), nullptr);
}

INSTANTIATE_CASES(Streams, TapclientReaderSound, SOUND_CASES);

// A stream with one expected break. Where a stream could be faulted on two counts, the case also
// fixes which reason is reported.
struct broken_case : named_case {
    std::string stream;
    size_t records_before; // sound records handed on before the break
    // For a bad record, where that record begins; for a stream that ends too soon, its whole
    // length. A changed sender after a start record of 6 bytes and an output record of 5 is at 11,
    // whereas a payload cut after 6 + 4 + 2 bytes is at 12, not at 6.
    unsigned long long offset;
    const char *problem;
};

// The offsets in the table are sums of these sizes: a plain header is 4 bytes and an extended one
// 8, each followed by its payload. Changing a record here shifts the offsets of the cases built on
// it.
const std::string START = start_rec(5, 40); // 6 bytes
// 30 bytes, which is the offset of whatever follows it in the cases below.
const std::string ERROR_RECORD = data_rec(5, PIPE_FAILED);
const std::string STDERR_E = extended_rec(5, KIND_STDERR, "e");       // 9 bytes
// 70000 does not fit in 16 bits, so the id needs all of its four payload bytes.
const std::string ID = extended_rec(5, KIND_PROGRAM_ID, le32(70000)); // 12 bytes
const std::string WAIT = extended_rec(5, KIND_WAIT_STATUS, le32(0));  // 12 bytes
// Reasons shared by several cases. They are compared as whole strings, so they must match the
// reader's wording exactly.
constexpr char EXTENDED_FIRST[] = "extended record before the start record";
constexpr char UNKNOWN_KIND[] = "extended record of unknown kind";
constexpr char EXTENDED_SIZE[] = "extended record size outside its kind's range";
constexpr char AFTER_WAIT_STATUS[] = "record between the wait-status and exit records";

// Some rows fix an order of checks: a bad count is reported before a changed sender, and an
// unknown kind before a bad size. Others fix that the header is enough: a count of 32767 with one
// byte behind it is "count above 512", not a stream ending inside a record. Kept records move the
// offset but not the number handed on, so a second program id is at 6 + 12 = 18 with 1 record
// before it. Sender 0x0105 shares its low byte with 5, so both bytes have to be compared.
const broken_case BROKEN_CASES[] = {
    {"EmptyStream", "", 0, 0, "stream is empty"},
    {"ExitRecordFirst", exit_rec(5, 0), 0, 0, "first record is neither start nor error"},
    {"Count0First", raw_record(5, 0, "") + exit_rec(5, 0), 0, 0, "count 0"},
    {"Count0AfterStart", START + raw_record(5, 0, "") + exit_rec(5, 0), 1, 6, "count 0"},
    {"CountMinus3", START + raw_record(5, -3, "ab"), 1, 6, "count below -1"},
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
    // Extended records: their place, their kind, their size.
    {"ExtendedFirst", STDERR_E + START + exit_rec(5, 0), 0, 0, EXTENDED_FIRST},
    {"ProgramIdFirst", ID + START + exit_rec(5, 0), 0, 0, EXTENDED_FIRST},
    {"ExtendedAfterExit", START + exit_rec(5, 0) + STDERR_E, 2, 12, "record after the exit record"},
    {"WaitStatusAfterExit", START + exit_rec(5, 0) + WAIT, 2, 12, "record after the exit record"},
    {"ExtendedAfterError", ERROR_RECORD + STDERR_E, 1, 30, "record after the error record"},
    {"UnknownKind0", START + raw_extended(5, 0, 0, "") + exit_rec(5, 0), 1, 6, UNKNOWN_KIND},
    {"UnknownKind7", START + raw_extended(5, 7, 1, "x") + exit_rec(5, 0), 1, 6, UNKNOWN_KIND},
    {"UnknownKindMinus1", START + raw_extended(5, -1, 0, "") + exit_rec(5, 0), 1, 6, UNKNOWN_KIND},
    {"KindOutranksSize", START + raw_extended(5, 9, 9999, ""), 1, 6, UNKNOWN_KIND},
    {"StderrOf0Bytes", START + raw_extended(5, KIND_STDERR, 0, "") + exit_rec(5, 0), 1, 6,
     EXTENDED_SIZE},
    {"StderrOf513Bytes", START + extended_rec(5, KIND_STDERR, std::string(513, 'e')), 1, 6,
     EXTENDED_SIZE},
    {"StderrOfSizeMinus1", START + raw_extended(5, KIND_STDERR, -1, ""), 1, 6, EXTENDED_SIZE},
    {"ProgramIdOf3Bytes", START + extended_rec(5, KIND_PROGRAM_ID, "abc"), 1, 6, EXTENDED_SIZE},
    {"ProgramIdOf5Bytes", START + extended_rec(5, KIND_PROGRAM_ID, "abcde"), 1, 6, EXTENDED_SIZE},
    {"WaitStatusOf2Bytes", START + extended_rec(5, KIND_WAIT_STATUS, "ab"), 1, 6, EXTENDED_SIZE},
    {"StoppedOf0Bytes", START + extended_rec(5, KIND_STOPPED, ""), 1, 6, EXTENDED_SIZE},
    {"ContinuedOf1Byte", START + extended_rec(5, KIND_CONTINUED, "x"), 1, 6, EXTENDED_SIZE},
    {"JobProblemOf0Bytes", START + extended_rec(5, KIND_JOB_PROBLEM, ""), 1, 6, EXTENDED_SIZE},
    {"JobProblemOf513Bytes", START + extended_rec(5, KIND_JOB_PROBLEM, std::string(513, 'p')), 1, 6,
     EXTENDED_SIZE},
    {"SecondProgramId", START + ID + ID + exit_rec(5, 0), 1, 18, "second program-id record"},
    {"ProgramIdAfterOutput", START + data_rec(5, "a") + ID + exit_rec(5, 0), 2, 11,
     "program-id record not right after the start record"},
    {"ProgramIdAfterStderr", START + STDERR_E + ID + exit_rec(5, 0), 2, 15,
     "program-id record not right after the start record"},
    {"SecondWaitStatus", START + WAIT + WAIT + exit_rec(5, 0), 1, 18, "second wait-status record"},
    {"OutputAfterWaitStatus", START + WAIT + data_rec(5, "a") + exit_rec(5, 0), 1, 18,
     AFTER_WAIT_STATUS},
    {"StderrAfterWaitStatus", START + WAIT + STDERR_E + exit_rec(5, 0), 1, 18, AFTER_WAIT_STATUS},
    {"ProgramIdAfterWaitStatus", START + WAIT + ID + exit_rec(5, 0), 1, 18, AFTER_WAIT_STATUS},
    {"SenderChangedOnExtended", START + extended_rec(6, KIND_STDERR, "e"), 1, 6, "sender changed"},
    {"EndsInsideAnExtendedHeader", START + STDERR_E.substr(0, 6), 1, 12,
     "stream ends inside a record"},
    {"EndsInsideAnExtendedPayload", START + ID.substr(0, 10), 1, 16, "stream ends inside a record"},
    {"EndsAfterTheWaitStatus", START + WAIT, 1, 18, "stream ends before its exit record"},
};

using TapclientReaderBroken = case_test<broken_case>;

// Where the pieces end must change neither the reason nor the offset, even when a cut falls inside
// the bad record's header.
TEST_P(TapclientReaderBroken, SaysWhereAndWhyHoweverCut)
{
    const broken_case &c = GetParam();
    for (const std::vector<size_t> &cuts : splits(c.stream.size())) {
        SCOPED_TRACE(split_name(cuts));
        outcome out = read_stream(c.stream, cuts);
        // The feed's own result is not compared, because it differs by case: a stream that merely
        // stops early feeds without error and fails only at its end.
        EXPECT_EQ(out.ended, -1);
        EXPECT_EQ(out.end_error, EPROTO);
        // Sound records ahead of the break are still handed on, and the pieces fed after it add
        // none.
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
    // The break lies in the middle of a single feed: 6 sound bytes, a record with count 0, then a
    // well-formed record that must not be handed out.
    std::string stream = start_rec(5, 40) + raw_record(5, 0, "") + data_rec(5, "late");
    // Cleared first, so that EPROTO below can only come from this feed.
    errno = 0;
    EXPECT_EQ(tap_reader_feed(reader.get(), stream.data(), stream.size(), collect_record, &seen),
              -1);
    EXPECT_EQ(errno, EPROTO);
    EXPECT_EQ(seen.size(), 1u);
    // Sound in itself and from the right sender, so its refusal comes from the reader's state and
    // not from these bytes.
    std::string more = exit_rec(5, 0);
    EXPECT_EQ(tap_reader_feed(reader.get(), more.data(), more.size(), collect_record, &seen), -1);
    // Even an empty feed reports the failure, so a caller may learn of it from any later call.
    EXPECT_EQ(tap_reader_feed(reader.get(), more.data(), 0, collect_record, &seen), -1);
    EXPECT_EQ(seen.size(), 1u);
    // Ending twice gives the same failure; the first call does not clear the state.
    EXPECT_EQ(tap_reader_end(reader.get()), -1);
    EXPECT_EQ(tap_reader_end(reader.get()), -1);
    unsigned long long offset = 0;
    // Still the first reason after two more feeds and two ends, with the offset where the bad
    // record starts, right after the start record's 6 bytes.
    EXPECT_STREQ(tap_reader_problem(reader.get(), &offset), "count 0");
    EXPECT_EQ(offset, 6u);
}

} // namespace
