// The message reader through its C interface: sound streams and each way a header can be
// wrong, cut at every offset; bodies at and past the bound; a reader that stays broken; misuse.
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

using messages_ptr = std::unique_ptr<tap_messages, decltype(&tap_messages_free)>;

// An empty body still adds an empty string, so it counts as a message in the comparisons.
void collect_body(const char *body, size_t size, void *context)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(body, size);
}

// Keeping only the last feed's result is enough to catch an earlier fault, because a broken reader
// refuses later feeds with the same errno. `bodies` gathers over all feeds.
struct outcome {
    std::vector<std::string> bodies;
    int fed = 0;   // the last feed's result
    int error = 0; // errno after it, when it failed
    std::string problem;
};

outcome read_messages(const std::string &input, size_t largest, const std::vector<size_t> &cuts)
{
    messages_ptr messages(tap_messages_new(largest), tap_messages_free);
    EXPECT_NE(messages, nullptr);
    outcome out;
    // Runs once for each piece and overwrites the result of the piece before. errno is read only
    // after a failure, since its value means nothing when the feed succeeds.
    feed_in_pieces(input, cuts, [&](const char *bytes, size_t size) {
        errno = 0;
        out.fed = tap_messages_feed(messages.get(), bytes, size, collect_body, &out.bodies);
        out.error = out.fed == -1 ? errno : 0;
    });
    // Null stands for a sound stream and becomes "", so cases can compare plain text. The copy is
    // made before the reader is freed on return.
    const char *problem = tap_messages_problem(messages.get());
    out.problem = problem != nullptr ? problem : "";
    return out;
}

// The length counts bytes: "hello" becomes "Content-Length: 5\r\n\r\nhello", and an empty body
// gives a length of 0 with nothing after the blank line.
std::string framed(const std::string &body)
{
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A fault does not take back messages that were complete before it, so `bodies` can hold entries
// even when `error` is not 0.
struct messages_case : named_case {
    // The bound is inclusive: with 5, "12345" is handed out and "123456" is refused.
    size_t largest;
    std::string input;
    std::vector<std::string> bodies; // handed out, in order
    int error;                       // 0, or the errno of the last feed
    const char *problem;             // "" while sound
};

// "X-Long: " is 8 bytes, so the line has exactly 1024 before its CR LF, which is not counted. The
// case that is too long subtracts 7 instead and reaches 1025.
const std::string LONGEST_LINE = "X-Long: " + std::string(1024 - 8, 'a') + "\r\n";

// A body that is not all there yet is no error: the feed returns 0 and nothing is handed out. A
// length past the bound fails on its own header line, as the case of many digits shows, which has
// neither a blank line nor a body. That number would not fit in 64 bits either, and must be
// reported as too large, not wrapped to a small one. A line that starts with a blank is not joined
// to the line before; it is read as a header of its own, and the blank makes its name invalid.
const messages_case MESSAGE_CASES[] = {
    {"OneMessage", 64, framed("hello"), {"hello"}, 0, ""},
    {"TwoMessages", 64, framed("{}") + framed("[1]"), {"{}", "[1]"}, 0, ""},
    {"ContentTypeSkipped",
     64,
     "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n" + framed("{}"),
     {"{}"},
     0,
     ""},
    {"ContentTypeAfterTheLength",
     64,
     "Content-Length: 2\r\nContent-Type: x\r\n\r\n{}",
     {"{}"},
     0,
     ""},
    {"NameInLowerCase", 64, "content-length: 2\r\n\r\n{}", {"{}"}, 0, ""},
    {"NameInUpperCase", 64, "CONTENT-LENGTH: 2\r\n\r\n{}", {"{}"}, 0, ""},
    {"BlanksAroundTheValue", 64, "Content-Length:\t 2 \t\r\n\r\n{}", {"{}"}, 0, ""},
    {"NoBlankBeforeTheValue", 64, "Content-Length:2\r\n\r\n{}", {"{}"}, 0, ""},
    {"LeadingZeros", 64, "Content-Length: 002\r\n\r\n{}", {"{}"}, 0, ""},
    {"EmptyBody", 64, framed("") + framed("a"), {"", "a"}, 0, ""},
    {"EmptyBodyLast", 64, framed(""), {""}, 0, ""},
    {"LineEndsInTheBody", 64, framed("a\r\n\r\nb\n"), {"a\r\n\r\nb\n"}, 0, ""},
    {"BodyAtTheBound", 5, framed("12345"), {"12345"}, 0, ""},
    {"HeaderLineAtItsBound", 64, LONGEST_LINE + framed("z"), {"z"}, 0, ""},
    {"UnfinishedBodyWaits", 64, "Content-Length: 3\r\n\r\nab", {}, 0, ""},
    {"NoContentLength",
     64,
     "Content-Type: x\r\n\r\n{}",
     {},
     EPROTO,
     "header without Content-Length"},
    {"EmptyHeader", 64, "\r\n", {}, EPROTO, "header without Content-Length"},
    {"BareLineFeed", 64, "Content-Length: 2\n\n{}", {}, EPROTO, "header line not ended by CR LF"},
    {"CrInsideALine", 64, "Content-Length: 2\rx\r\n", {}, EPROTO, "header line not ended by CR LF"},
    {"NoColon", 64, "Content-Length 2\r\n\r\n{}", {}, EPROTO, "header line without a colon"},
    {"EmptyName", 64, ": 2\r\n\r\n{}", {}, EPROTO, "header name not a token"},
    {"BlankInTheName", 64, "Content Length: 2\r\n\r\n{}", {}, EPROTO, "header name not a token"},
    {"FoldedLine",
     64,
     "Content-Length: 2\r\n x: y\r\n\r\n{}",
     {},
     EPROTO,
     "header name not a token"},
    {"LetterInTheValue",
     64,
     "Content-Length: 2a\r\n\r\n{}",
     {},
     EPROTO,
     "Content-Length not a number"},
    {"SignedValue", 64, "Content-Length: +2\r\n\r\n{}", {}, EPROTO, "Content-Length not a number"},
    {"EmptyValue", 64, "Content-Length: \r\n\r\n{}", {}, EPROTO, "Content-Length not a number"},
    {"LengthTwice",
     64,
     "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
     {},
     EPROTO,
     "Content-Length given twice"},
    {"HeaderLineTooLong",
     64,
     "X-Long: " + std::string(1024 - 7, 'a') + "\r\n",
     {},
     EPROTO,
     "header line longer than 1024 bytes"},
    {"BodyPastTheBound", 5, framed("123456"), {}, E2BIG, "body larger than the limit"},
    {"LengthOfManyDigits",
     64,
     "Content-Length: 99999999999999999999999999\r\n",
     {},
     E2BIG,
     "body larger than the limit"},
    {"FaultAfterAMessage",
     64,
     framed("z") + "garbage\r\n",
     {"z"},
     EPROTO,
     "header line without a colon"},
};

using MessagesCuts = case_test<messages_case>;

TEST_P(MessagesCuts, EveryCutReadsAlike)
{
    const messages_case &c = GetParam();
    for (const std::vector<size_t> &cuts : feed_cuts(c.input.size())) {
        SCOPED_TRACE(testing::Message()
                     << cuts.size() << " cuts, the first at " << (cuts.empty() ? 0 : cuts.front()));
        outcome out = read_messages(c.input, c.largest, cuts);
        EXPECT_EQ(out.bodies, c.bodies);
        // When a cut falls after the fault, this is the errno of a later feed, so the case also
        // checks that the reader goes on refusing.
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.fed, c.error == 0 ? 0 : -1);
        EXPECT_EQ(out.problem, c.problem);
    }
}

INSTANTIATE_CASES(TapclientMessages, MessagesCuts, MESSAGE_CASES);

// One fault is in the form of a header and the other is a length of 9 against a bound of 8. Each
// has to keep its own errno for the feeds that follow.
TEST(TapclientMessages, ABrokenStreamStaysBroken)
{
    const std::pair<std::string, int> faults[] = {{"nonsense\r\n", EPROTO},
                                                  {"Content-Length: 9\r\n", E2BIG}};
    for (const auto &[fault, error] : faults) {
        messages_ptr messages(tap_messages_new(8), tap_messages_free);
        ASSERT_NE(messages, nullptr);
        std::vector<std::string> bodies;
        ASSERT_EQ(
            tap_messages_feed(messages.get(), fault.data(), fault.size(), collect_body, &bodies),
            -1);
        const char *problem = tap_messages_problem(messages.get());
        ASSERT_NE(problem, nullptr);
        std::string sound = framed("a");
        // A sound message and a feed of no bytes are both refused, although a sound reader accepts
        // an empty feed.
        for (size_t size : {sound.size(), size_t{0}}) {
            errno = 0;
            EXPECT_EQ(tap_messages_feed(messages.get(), sound.data(), size, collect_body, &bodies),
                      -1);
            EXPECT_EQ(errno, error);
        }
        // Compares the pointers, not the text: the refused feeds must leave the first problem in
        // place.
        EXPECT_EQ(tap_messages_problem(messages.get()), problem);
        EXPECT_TRUE(bodies.empty());
    }
}

TEST(TapclientMessages, AGatheredBodyOutlivesALargerOne)
{
    // The area grows for a cut body and serves a smaller one after it.
    std::string input = framed(std::string(300, 'x')) + framed("yy") + framed(std::string(40, 'z'));
    // Feeds of 7 bytes cut the bodies of 300 and 40 bytes many times, so both have to be gathered.
    // The "yy" starts at offset 344, inside the feed that begins at 343, and arrives whole between
    // them. Each body has its own letter, so bytes left over from another would show.
    std::vector<size_t> cuts;
    for (size_t at = 7; at < input.size(); at += 7)
        cuts.push_back(at);
    outcome out = read_messages(input, 300, cuts);
    EXPECT_EQ(out.bodies,
              (std::vector<std::string>{std::string(300, 'x'), "yy", std::string(40, 'z')}));
    EXPECT_EQ(out.fed, 0);
}

TEST(TapclientMessages, MisuseIsRefused)
{
    errno = 0;
    // A bound of 0 is refused even though empty bodies are valid messages.
    EXPECT_EQ(tap_messages_new(0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    messages_ptr messages(tap_messages_new(8), tap_messages_free);
    ASSERT_NE(messages, nullptr);
    tap_messages *m = messages.get();
    std::vector<std::string> bodies;
    // Wrapped in functions so that each call is made in the loop, right after errno is cleared.
    const std::pair<const char *, std::function<int()>> calls[] = {
        {"NullMessages", [&] { return tap_messages_feed(nullptr, "a", 1, collect_body, &bodies); }},
        {"NullFn", [&] { return tap_messages_feed(m, "a", 1, nullptr, &bodies); }},
        {"NullBytes", [&] { return tap_messages_feed(m, nullptr, 1, collect_body, &bodies); }},
    };
    for (const auto &[name, call] : calls) {
        errno = 0;
        EXPECT_EQ(call(), -1) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
    // Misuse does not break the stream as a faulty header does: after the refused calls the reader
    // still accepts an empty feed and reports no problem.
    EXPECT_EQ(tap_messages_feed(m, nullptr, 0, collect_body, &bodies), 0);
    EXPECT_EQ(tap_messages_problem(m), nullptr);
    errno = 0;
    // A null reader gives null just as a sound one does, so only errno tells the two apart.
    EXPECT_EQ(tap_messages_problem(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    tap_messages_free(nullptr);
}

// `messages` is borrowed from the test, which frees it.
struct reentry {
    tap_messages *messages;
    std::vector<int> errors;
    std::vector<std::string> bodies;
};

// Feeds a whole, valid message that is within the bound, so the refusal can only come from the
// reader being in use. If it were accepted, "b" would appear in `bodies`.
void feed_from_inside(const char *body, size_t size, void *context)
{
    auto *r = static_cast<reentry *>(context);
    r->bodies.emplace_back(body, size);
    std::string more = framed("b");
    errno = 0;
    EXPECT_EQ(tap_messages_feed(r->messages, more.data(), more.size(), feed_from_inside, r), -1);
    r->errors.push_back(errno);
}

TEST(TapclientMessages, AFeedFromInsideFnIsBusy)
{
    messages_ptr messages(tap_messages_new(8), tap_messages_free);
    ASSERT_NE(messages, nullptr);
    reentry r{messages.get(), {}, {}};
    // One feed holds three messages, and the empty one calls the callback too, which gives three
    // errors. "c" still arrives after two refused feeds, so a refusal for being busy does not
    // break the stream.
    std::string input = framed("a") + framed("") + framed("c");
    ASSERT_EQ(tap_messages_feed(messages.get(), input.data(), input.size(), feed_from_inside, &r),
              0);
    EXPECT_EQ(r.bodies, (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(r.errors, std::vector<int>(3, EBUSY));
}

} // namespace
