// The line reader through its C interface: line ends, long lines in pieces cut before a UTF-8
// character, every way of cutting the input into feeds, and misuse.
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tapclient/tapclient.h"
#include "tests/case_name.h"
#include "tests/feed_cuts.h"

namespace {

using lines_ptr = std::unique_ptr<tap_lines, decltype(&tap_lines_free)>;
using delivery = std::pair<std::string, int>; // a call's text and its `complete`

// `context` must point to a vector of deliveries. The string is built from pointer and size, so a
// NUL byte inside a line is kept, and the copy stays valid after the reader is freed.
void collect_line(const char *text, size_t size, int complete, void *context)
{
    static_cast<std::vector<delivery> *>(context)->emplace_back(std::string(text, size), complete);
}

// Feeds `input` in pieces that end at each of `cuts`, then the rest, then ends it.
std::vector<delivery> read_lines(const std::string &input, size_t longest,
                                 const std::vector<size_t> &cuts)
{
    // Freed when this function returns, while `seen` lives on with its own copies of the text.
    lines_ptr lines(tap_lines_new(longest), tap_lines_free);
    EXPECT_NE(lines, nullptr);
    std::vector<delivery> seen;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    // The end of the input is the last cut, so even with no cuts there is one feed, of zero bytes
    // for an empty input. The cuts must ascend and stay within the input, or `end - at` would wrap
    // round.
    ends.push_back(input.size());
    for (size_t end : ends) {
        EXPECT_EQ(tap_lines_feed(lines.get(), input.data() + at, end - at, collect_line, &seen), 0);
        at = end;
    }
    // A last line without a line end comes out only here: for "a\nb" the feeds give "a" and this
    // call gives "b".
    EXPECT_EQ(tap_lines_end(lines.get(), collect_line, &seen), 0);
    return seen;
}

// `expected` lists the calls in order. A piece that its line goes on after has `complete` 0, and
// the last piece of a line has 1.
struct lines_case : named_case {
    // The most bytes in one delivery, with the line end not counted: "abcd\r\n" fits a bound of 4.
    size_t longest;
    std::string input;
    std::vector<delivery> expected;
};

// Named strings keep the hex escapes apart from the text after them: in one literal, "\xac"
// followed by "cd" would be read as a single longer escape. They stand before the table because
// its entries are built from them.
const std::string EURO = "\xe2\x82\xac";
const std::string GRINNING = "\xf0\x9f\x98\x80";

// With a bound of 4, "ab" + EURO + "cd" cannot be cut after four bytes, as that would split the
// three-byte character. So "ab" goes out first, then EURO and "c", which make exactly four bytes,
// then "d". Bytes that form no valid character are cut at the bound itself, as in "abc\xed" before
// "\xa0\x80". A CR after a full piece has to wait for the next byte: before LF it is dropped,
// otherwise it opens the next piece. The NUL case gives its length, since a plain literal would
// stop at the NUL.
const lines_case LINE_CASES[] = {
    {"PlainLines", 8, "a\nbc\n", {{"a", 1}, {"bc", 1}}},
    {"CrLfTakenOff", 8, "a\r\nb\r\n", {{"a", 1}, {"b", 1}}},
    {"BareCrKept", 8, "a\rb\n", {{"a\rb", 1}}},
    {"OnlyTheLastCrTakenOff", 8, "a\r\r\n", {{"a\r", 1}}},
    {"EmptyLines", 8, "\n\r\n\n", {{"", 1}, {"", 1}, {"", 1}}},
    {"LastLineAtTheEnd", 8, "a\nb", {{"a", 1}, {"b", 1}}},
    {"CrAtTheEndKept", 8, "ab\r", {{"ab\r", 1}}},
    {"NoInput", 8, "", {}},
    {"ExactlyTheBound", 4, "abcd\n", {{"abcd", 1}}},
    {"ExactlyTheBoundWithCrLf", 4, "abcd\r\n", {{"abcd", 1}}},
    {"ExactlyTheBoundAtTheEnd", 4, "abcd", {{"abcd", 1}}},
    {"OneByteOver", 4, "abcde\n", {{"abcd", 0}, {"e", 1}}},
    {"OneByteOverAtTheEnd", 4, "abcde", {{"abcd", 0}, {"e", 1}}},
    {"CrPastTheBoundAtTheEnd", 4, "abcd\r", {{"abcd", 0}, {"\r", 1}}},
    {"CrAtTheBoundNotALineEnd", 4, "abcd\rx\n", {{"abcd", 0}, {"\rx", 1}}},
    {"ManyPieces", 4, "abcdefghij\n", {{"abcd", 0}, {"efgh", 0}, {"ij", 1}}},
    {"PiecesThenCrLf", 4, "abcdefgh\r\n", {{"abcd", 0}, {"efgh", 1}}},
    {"TwoByteCharacterAtTheBound", 4, "abc\xc3\xa9\n", {{"abc", 0}, {"\xc3\xa9", 1}}},
    {"ThreeByteCharacterAtTheBound",
     4,
     "ab" + EURO + "cd\n",
     {{"ab", 0}, {EURO + "c", 0}, {"d", 1}}},
    {"FourByteCharacterAtTheBound", 4, "a" + GRINNING + "b\n", {{"a", 0}, {GRINNING, 0}, {"b", 1}}},
    {"FourByteCharacterFillsAPiece", 4, GRINNING + GRINNING, {{GRINNING, 0}, {GRINNING, 1}}},
    {"ThreeByteCharacters", 7, EURO + EURO + EURO + "\n", {{EURO + EURO, 0}, {EURO, 1}}},
    {"NotUtf8CutAnywhere", 4, "ab\xff\xfe\xfd\xfc\n", {{"ab\xff\xfe", 0}, {"\xfd\xfc", 1}}},
    {"LoneContinuationsCutAnywhere",
     4,
     "\x80\x80\x80\x80\x80\n",
     {{"\x80\x80\x80\x80", 0}, {"\x80", 1}}},
    {"CutShortSequence", 4, "abc\xe2(x\n", {{"abc\xe2", 0}, {"(x", 1}}},
    {"SurrogateIsNoCharacter", 4, "abc\xed\xa0\x80\n", {{"abc\xed", 0}, {"\xa0\x80", 1}}},
    {"OverlongFormIsNoCharacter", 4, "abc\xe0\x80\x80\n", {{"abc\xe0", 0}, {"\x80\x80", 1}}},
    {"PastTheLastCodePoint", 4, "abc\xf4\x90\x80\x80\n", {{"abc\xf4", 0}, {"\x90\x80\x80", 1}}},
    {"NulKept", 8, std::string("a\0b\n", 4), {{std::string("a\0b", 3), 1}}},
};

using LinesCuts = case_test<lines_case>;

// The expected deliveries do not depend on the cuts, so the reader has to carry its state from
// feed to feed, for example when a CR ends one feed and its LF starts the next.
TEST_P(LinesCuts, EveryCutReadsAlike)
{
    const lines_case &c = GetParam();
    for (const std::vector<size_t> &cuts : feed_cuts(c.input.size())) {
        // The list of cuts is checked first because `front()` on an empty vector is undefined.
        SCOPED_TRACE(testing::Message()
                     << cuts.size() << " cuts, the first at " << (cuts.empty() ? 0 : cuts.front()));
        EXPECT_EQ(read_lines(c.input, c.longest, cuts), c.expected);
    }
}

INSTANTIATE_CASES(TapclientLines, LinesCuts, LINE_CASES);

TEST(TapclientLines, LongLinesOfThreeByteCharactersAtEveryFeedSize)
{
    // 40 characters and a CR LF a line, pieces of 16 bytes: each piece 15 bytes, five whole
    // characters, however the feeds cut the characters and the CR LF.
    std::string line;
    for (int i = 0; i < 40; ++i)
        line += EURO;
    std::string input = line + "\r\n" + line + "\r\n";
    std::vector<delivery> expected;
    // A line is 40 * 3 = 120 bytes, or eight pieces of 15. A sixth character would need 18 bytes,
    // over the bound of 16. Piece 7 starts at byte 105 and is the one that completes the line.
    for (int copy = 0; copy < 2; ++copy) {
        for (int piece = 0; piece < 8; ++piece)
            expected.emplace_back(line.substr(piece * 15, 15), piece == 7 ? 1 : 0);
    }
    for (size_t feed = 1; feed <= 20; ++feed) {
        std::vector<size_t> cuts;
        // A cut at the very end is left out because `read_lines` adds that one itself.
        for (size_t at = feed; at < input.size(); at += feed)
            cuts.push_back(at);
        SCOPED_TRACE(testing::Message() << "feeds of " << feed);
        EXPECT_EQ(read_lines(input, 16, cuts), expected);
    }
}

// The second end finds nothing pending and must not report an empty line. The "c" fed afterwards
// must come out alone, not joined to the "ab" already ended.
TEST(TapclientLines, TheReaderStartsAfreshAfterAnEnd)
{
    lines_ptr lines(tap_lines_new(8), tap_lines_free);
    ASSERT_NE(lines, nullptr);
    std::vector<delivery> seen;
    ASSERT_EQ(tap_lines_feed(lines.get(), "ab", 2, collect_line, &seen), 0);
    ASSERT_EQ(tap_lines_end(lines.get(), collect_line, &seen), 0);
    ASSERT_EQ(tap_lines_end(lines.get(), collect_line, &seen), 0);
    ASSERT_EQ(tap_lines_feed(lines.get(), "c\n", 2, collect_line, &seen), 0);
    EXPECT_EQ(seen, (std::vector<delivery>{{"ab", 1}, {"c", 1}}));
}

TEST(TapclientLines, MisuseIsRefused)
{
    // A UTF-8 character takes up to four bytes, so 4 is the smallest bound at which any character
    // fits in one piece. The test below creates a reader with exactly that bound.
    for (size_t longest = 0; longest < 4; ++longest) {
        errno = 0;
        EXPECT_EQ(tap_lines_new(longest), nullptr) << longest;
        EXPECT_EQ(errno, EINVAL) << longest;
    }
    errno = 0;
    // The largest `size_t` is refused for want of memory, not as a bad argument, so the errno
    // differs from the one above.
    EXPECT_EQ(tap_lines_new(static_cast<size_t>(-1)), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    lines_ptr lines(tap_lines_new(4), tap_lines_free);
    ASSERT_NE(lines, nullptr);
    std::vector<delivery> seen;
    tap_lines *l = lines.get();
    // The calls are wrapped in functions so that each runs inside the loop, just after errno is
    // cleared. Otherwise an EINVAL left by one call could pass for the next one's.
    const std::pair<const char *, std::function<int()>> calls[] = {
        {"NullLines", [&] { return tap_lines_feed(nullptr, "a", 1, collect_line, &seen); }},
        {"NullFn", [&] { return tap_lines_feed(l, "a", 1, nullptr, &seen); }},
        {"NullBytes", [&] { return tap_lines_feed(l, nullptr, 1, collect_line, &seen); }},
        {"EndNullLines", [&] { return tap_lines_end(nullptr, collect_line, &seen); }},
        {"EndNullFn", [&] { return tap_lines_end(l, nullptr, &seen); }},
    };
    for (const auto &[name, call] : calls) {
        errno = 0;
        EXPECT_EQ(call(), -1) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
    // A null pointer is accepted when the size is 0. The end then delivers nothing, which shows
    // that the refused calls left no bytes in the reader.
    EXPECT_EQ(tap_lines_feed(lines.get(), nullptr, 0, collect_line, &seen), 0);
    EXPECT_EQ(tap_lines_end(lines.get(), collect_line, &seen), 0);
    EXPECT_TRUE(seen.empty());
    tap_lines_free(nullptr);
}

// `lines` is borrowed: the test's own pointer frees the reader.
struct reentry {
    tap_lines *lines;
    std::vector<int> errors; // errno of each call made from inside fn
    std::vector<delivery> seen;
};

// Passes itself on as the callback, so a nested call that was wrongly accepted would show up as
// extra deliveries in `seen`. Each errno is stored before the next call clears it.
void feed_from_inside(const char *text, size_t size, int complete, void *context)
{
    auto *r = static_cast<reentry *>(context);
    r->seen.emplace_back(std::string(text, size), complete);
    errno = 0;
    EXPECT_EQ(tap_lines_feed(r->lines, "x\n", 2, feed_from_inside, r), -1);
    r->errors.push_back(errno);
    errno = 0;
    EXPECT_EQ(tap_lines_end(r->lines, feed_from_inside, r), -1);
    r->errors.push_back(errno);
}

TEST(TapclientLines, AFeedFromInsideFnIsBusy)
{
    lines_ptr lines(tap_lines_new(4), tap_lines_free);
    ASSERT_NE(lines, nullptr);
    reentry r{lines.get(), {}, {}};
    // With a bound of 4 the feed delivers "abcd" and "ef", and the end delivers "g". Three
    // deliveries with two nested calls each give the six errors, and the last two show that the
    // reader is busy during an end as well.
    ASSERT_EQ(tap_lines_feed(lines.get(), "abcdef\ng", 8, feed_from_inside, &r), 0);
    ASSERT_EQ(tap_lines_end(lines.get(), feed_from_inside, &r), 0);
    EXPECT_EQ(r.seen, (std::vector<delivery>{{"abcd", 0}, {"ef", 1}, {"g", 1}}));
    EXPECT_EQ(r.errors, std::vector<int>(6, EBUSY));
}

} // namespace
