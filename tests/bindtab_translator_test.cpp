// The translator on in-memory input: the line classes, the conditionals, long pieces, the two
// slot formats, both warnings, the status, and failed reads and writes.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "bindtab/translator.h"
#include "tests/case_name.h"
#include "tests/memory_streams.h"
#include "tests/process_harness.h"

namespace {

using namespace std::string_literals;

// What one run of the translator leaves behind: the bytes it wrote, the warnings and errors it
// reported, its own tallies, and the status worked out from those tallies. Tests compare these
// values only after the run is over, so nothing here points into the streams.
struct outcome {
    std::string out;
    std::string err;
    translation result;
    int status;
};

constexpr std::size_t WHOLE = SIZE_MAX;

// Runs the translator once over `input`, handed over in reads of at most `chunk` bytes. A nonzero
// `fail_errno` makes the source fail with that error, and a small `out_capacity` makes the sink
// run full.
outcome run_translator(const std::string &input, std::size_t chunk = WHOLE, int fail_errno = 0,
                       std::size_t out_capacity = WHOLE)
{
    // The source reads straight from `input`, which has to stay alive and unchanged until
    // translate returns.
    memory_input in{input.data(), input.size(), chunk, fail_errno, 0};
    // No piece turns into more than a slot line, and no piece is shorter than one byte.
    std::vector<char> out_space(std::min(out_capacity, 80 * input.size() + 4096));
    // The size of `out_space` is the sink's whole room, so `out_capacity` becomes a full disk
    // whenever it is below the generous estimate.
    memory_output out{out_space.data(), out_space.size(), 0};
    // Warnings go to a descriptor rather than to the sink, so a memory file stands in for standard
    // error and is read back after the run.
    int err = memory_file();
    outcome o;
    translate(memory_source(&in), memory_sink(&out), err, &o.result);
    // Copied by length, not as a C string, so NUL bytes in the output reach the comparison.
    o.out.assign(out.data, out.used);
    o.err = file_contents(err);
    close(err);
    // The status depends on the result alone, so it can be taken once the streams are finished
    // with.
    o.status = translation_status(&o.result);
    return o;
}

// The slot line for a name that resolved: found(211, "C-@") is the line pointing at commands[211]
// with C-@ in its comment.
std::string found(int row, const std::string &key)
{
    return "\t(data_obj *) &commands[" + std::to_string(row) + "],\t/* " + key + " */\n";
}

// The slot line for an entry with no command behind it. It is the same for "unbound" and for a
// name that was not found; only the latter also brings a warning.
std::string empty(const std::string &key)
{
    return "\t(data_obj *) 0,                 /* " + key + " */\n";
}

// The warning for a name that begins no row. Each one adds one to the status, unlike MISMATCH,
// which leaves it alone.
std::string unresolved(const std::string &name)
{
    return "Warning: cannot find command \"" + name + "\".\n";
}

// Cases that expect this text still expect status 0: a stray #else is reported but is not counted
// as an unresolved name.
const std::string MISMATCH = "WARNING: ifdef/endif mismatch!\n";
// A complete entry line that resolves to row 211. Most cases repeat it, so that only the key names
// in the output show how the count moved.
const std::string YANK = "\t\"yank\"\n";

TEST(BindtabTranslator, EmptyInputGivesEmptyOutputAndStatus0)
{
    outcome o = run_translator("");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
}

// Spelled out in full once, so the helpers above are held to the exact formats.
TEST(BindtabTranslator, WritesBothSlotFormatsAndTheWarningExactly)
{
    // Three kinds of entry in a row: a known name, "unbound", which gives an empty slot quietly,
    // and an unknown name, which gives the same empty slot plus a warning. All three use up a key,
    // hence C-@, C-A and C-B.
    outcome o = run_translator("{\n\t\"set-mark\"\n\t\"unbound\"\n\t\"no-such-command\"\n");
    EXPECT_EQ(o.out, "{\n"
                     "\t(data_obj *) &commands[182],\t/* C-@ */\n"
                     "\t(data_obj *) 0,                 /* C-A */\n"
                     "\t(data_obj *) 0,                 /* C-B */\n");
    EXPECT_EQ(o.err, "Warning: cannot find command \"no-such-command\".\n");
    EXPECT_EQ(o.result.unresolved, 1u);
    EXPECT_EQ(o.status, 1);
}

// An input with everything its run must produce. `err` holds the warnings in the order they come
// up, and is empty when the run must be silent.
struct line_case : named_case {
    std::string input;
    std::string out;
    std::string err;
    int status;
};

using BindtabTranslatorLines = case_test<line_case>;

// Each case is run with its input handed over whole and in small reads, which must not change
// where the pieces fall.
TEST_P(BindtabTranslatorLines, GiveTheirOutputWhateverTheReads)
{
    const line_case &c = GetParam();
    // Reads of 98 and 100 bytes end just short of and just past the 99-byte limit of a piece, and
    // reads of one byte split every directive, name and line end.
    for (std::size_t chunk : {WHOLE, std::size_t{1}, std::size_t{2}, std::size_t{7},
                              std::size_t{98}, std::size_t{100}}) {
        // Puts the read size into the failure message, since the case name alone does not tell
        // which of the six runs went wrong.
        SCOPED_TRACE("reads of " + std::to_string(chunk));
        outcome o = run_translator(c.input, chunk);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
}

// The expected keys follow one counter. A plain line sets it back to C-@, an entry moves it on by
// one, a conditional remembers it and #else returns to the remembered value. In the BothBranches
// case one entry takes C-@, the first branch takes C-A and C-B, #else goes back so that yank-pop
// is C-A again, and after #endif the count simply runs on, giving C-B. An unresolved entry still
// uses its key.
const line_case class_cases[] = {
    {"TwoTablesEachStartAtControlAt", "a = {\n" + YANK + YANK + "};\nb = {\n" + YANK + "};\n",
     "a = {\n" + found(211, "C-@") + found(211, "C-A") + "};\nb = {\n" + found(211, "C-@") + "};\n",
     "", 0},
    {"BothBranchesOfAConditionalGetTheSameKeys",
     YANK + "#ifdef A\n" + YANK + YANK + "#else\n\t\"yank-pop\"\n#endif\n\t\"set\"\n",
     found(211, "C-@") + "#ifdef A\n" + found(211, "C-A") + found(211, "C-B") + "#else\n" +
         found(212, "C-A") + "#endif\n" + found(181, "C-B"),
     "", 0},
    {"IfndefIfWithAnExpressionAndEndifWithACommentAreConditionals",
     YANK + "#ifndef A\n" + YANK + "#else\n" + YANK + "#endif /* A */\n#if B && C\n" + YANK +
         "#else\n" + YANK + "#endif\n",
     found(211, "C-@") + "#ifndef A\n" + found(211, "C-A") + "#else\n" + found(211, "C-A") +
         "#endif /* A */\n#if B && C\n" + found(211, "C-B") + "#else\n" + found(211, "C-B") +
         "#endif\n",
     "", 0},
    {"AnyLineBeginningElseIsAnAlternative", "#if A\n" + YANK + "#elsewhere\n" + YANK,
     "#if A\n" + found(211, "C-@") + "#elsewhere\n" + found(211, "C-@"), "", 0},
    {"ConditionalsDoNotNestTheInnerEndifClosesTheOuterOneToo",
     "#ifdef A\n" + YANK + "#ifdef B\n" + YANK + "#endif\n#else\n" + YANK + "#endif\n",
     "#ifdef A\n" + found(211, "C-@") + "#ifdef B\n" + found(211, "C-A") + "#endif\n#else\n" +
         found(211, "C-B") + "#endif\n",
     MISMATCH, 0},
    {"ElseWithNoConditionalOpenIsReportedAndKeepsTheCount", YANK + "#else\n" + YANK + "#else\n",
     found(211, "C-@") + "#else\n" + found(211, "C-A") + "#else\n", MISMATCH + MISMATCH, 0},
    {"EndifWithNoConditionalOpenIsQuiet", YANK + "#endif\n" + YANK,
     found(211, "C-@") + "#endif\n" + found(211, "C-A"), "", 0},
    {"ElifIsAPlainLine", YANK + "#elif A\n" + YANK,
     found(211, "C-@") + "#elif A\n" + found(211, "C-@"), "", 0},
    {"ADirectiveAfterWhiteSpaceIsAPlainLine", YANK + " #if A\n" + YANK + "\t#else\n",
     found(211, "C-@") + " #if A\n" + found(211, "C-@") + "\t#else\n", "", 0},
    {"ShortDirectivesArePlainLines", YANK + "#i\n" + YANK + "#els\n" + YANK + "#endi",
     found(211, "C-@") + "#i\n" + found(211, "C-@") + "#els\n" + found(211, "C-@") + "#endi", "",
     0},
    {"AnEntryIndentedWithSpacesIsAPlainLine", YANK + "    \"yank\"\n" + YANK,
     found(211, "C-@") + "    \"yank\"\n" + found(211, "C-@"), "", 0},
    {"ATabAloneIsAPlainLine", YANK + "\t\n" + YANK + "\t",
     found(211, "C-@") + "\t\n" + found(211, "C-@") + "\t", "", 0},
    {"PercentSignsAreCopiedNeverUsedAsAFormat", "/* %s %d %% %n */\n" + YANK,
     "/* %s %d %% %n */\n" + found(211, "C-@"), "", 0},
    {"ANameResolvesToTheFirstRowItBegins", "\t\"bind\"\n\t\"digit-\"\n\t\"y\"\n",
     found(18, "C-@") + found(54, "C-A") + found(211, "C-B"), "", 0},
    {"TextAfterTheClosingQuoteIsIgnored", "\t\"yank\"\t\t/* \"kill-region\" */\n",
     found(211, "C-@"), "", 0},
    {"AnEmptyNameIsNotFound", "\t\"\"\n", empty("C-@"), unresolved(""), 1},
    {"CaseMatters", "\t\"Yank\"\n", empty("C-@"), unresolved("Yank"), 1},
    {"TheLastLineNeedsNoNewline", "x\n\t\"yank\"", "x\n" + found(211, "C-@"), "", 0},
    {"WithNoClosingQuoteTheNameRunsToTheEndOfTheLine", "\t\"yank\n\t\"no-such\n\t\"exit-mern",
     found(211, "C-@") + empty("C-A") + found(76, "C-B"), unresolved("no-such"), 1},
    {"ANameLongerThan69CharactersIsReportedWhole", "\t\"" + std::string(80, 'k') + "\"\n",
     empty("C-@"), unresolved(std::string(80, 'k')), 1},
    {"NulBytesAreCopiedAndArePartOfAName", "a\0b\n"s + "\t\"ya\0nk\"\n"s + YANK,
     "a\0b\n"s + empty("C-@") + found(211, "C-A"), unresolved("ya\0nk"s), 1},
    {"ANulByteDoesNotHideADirective", "#if\0A\n"s + YANK + "#else\0\n"s + YANK,
     "#if\0A\n"s + found(211, "C-@") + "#else\0\n"s + found(211, "C-@"), "", 0},
    {"ACarriageReturnStaysOnTheLine", "x\r\n\t\"yank\"\r\n", "x\r\n" + found(211, "C-@"), "", 0},
};

// The prefix keeps this table apart from the long lines, which go through the same suite. A case
// here is listed as Classes/BindtabTranslatorLines.GiveTheirOutputWhateverTheReads/CaseMatters.
INSTANTIATE_CASES(Classes, BindtabTranslatorLines, class_cases);

// An entry line padded with spaces to exactly `length` bytes, without a newline. The entry itself
// takes 7 bytes, so length 98 adds 91 spaces. A length below 7 would wrap the unsigned subtraction
// and ask for an impossibly long string.
std::string entry_of_length(std::size_t length)
{
    std::string line = "\t\"yank\"";
    return line + std::string(length - line.size(), ' ');
}

// A piece holds at most 99 bytes; what follows is classified on its own first bytes.
const std::string X99(99, 'x');

// The numbers follow from the 99-byte limit. An entry of 150 bytes gives a slot line for its first
// 99 and leaves 51 spaces and the newline, a plain line that restarts the keys. In the cut name,
// the tab and quote take 2 bytes, so 97 letters are looked up and the other 23, with the quote and
// newline, are copied as they are.
const line_case long_line_cases[] = {
    {"NinetyEightBytesAndTheNewlineAreOnePiece", entry_of_length(98) + "\n" + YANK,
     found(211, "C-@") + found(211, "C-A"), "", 0},
    {"After99BytesTheNewlineIsAPlainLineOfItsOwn", entry_of_length(99) + "\n" + YANK,
     found(211, "C-@") + "\n" + found(211, "C-@"), "", 0},
    {"TheRestOfALongEntryLineIsAPlainLine", YANK + entry_of_length(150) + "\n" + YANK,
     found(211, "C-@") + found(211, "C-A") + std::string(51, ' ') + "\n" + found(211, "C-@"), "",
     0},
    {"ALongPlainLineIsCopiedWhole", std::string(250, 'p') + "\n", std::string(250, 'p') + "\n", "",
     0},
    {"ADirectiveCanStartAContinuation", YANK + X99 + "#else\n", found(211, "C-@") + X99 + "#else\n",
     MISMATCH, 0},
    {"AnEntryCanStartAContinuation", X99 + YANK, X99 + found(211, "C-@"), "", 0},
    {"ANameCutByTheEndOfAPieceIsNotFound", "\t\"" + std::string(120, 'n') + "\"\n",
     empty("C-@") + std::string(23, 'n') + "\"\n", unresolved(std::string(97, 'n')), 1},
};

INSTANTIATE_CASES(LongLines, BindtabTranslatorLines, long_line_cases);

// 258 entries use keys 0 to 257. The last four are 254 (M-~), 255 (M-^?) and the two past the end
// of a 256-slot table, which are named #256 and #257.
TEST(BindtabTranslator, NamesKeysPastThe256thByNumber)
{
    std::string input = "{\n";
    for (int i = 0; i < 258; i++)
        input += YANK;
    outcome o = run_translator(input);
    std::string tail =
        found(211, "M-~") + found(211, "M-^?") + found(211, "#256") + found(211, "#257");
    // Without this stop, an output shorter than the tail would wrap the subtraction below and make
    // substr throw.
    ASSERT_GE(o.out.size(), tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    EXPECT_EQ(o.status, 0);
}

// The input and the output both run over many reads and buffers; pieces cut at their ends must
// not show.
// A key's name as docs/compatibility.md lists them: M- from 128, ESC 27, C-@ to C-_ below
// 32, ^? 127, the character itself from 32 to 126.
std::string listed_key_name(unsigned key)
{
    constexpr unsigned META = 128;
    constexpr unsigned ESCAPE = 27;
    constexpr unsigned SPACE = 32;
    constexpr unsigned DELETE = 127;
    // Takes the Meta bit off and names the rest, so 155 becomes 27 and then M-ESC. Keys from 256
    // on are not meant for this function; they would come out as M-M- and more.
    if (key >= META)
        return "M-" + listed_key_name(key - META);
    // Has to come before the control range, which also contains 27 and would name it C-[.
    if (key == ESCAPE)
        return "ESC";
    // Counting up from '@' gives C-@ for 0, C-A for 1 and C-_ for 31.
    if (key < SPACE)
        return "C-"s + static_cast<char>('@' + key);
    if (key == DELETE)
        return "^?";
    return std::string(1, static_cast<char>(key));
}

TEST(BindtabTranslator, LargeInputComesOutWhole)
{
    // Between them the picks cover a full name, the quiet empty slot (row -1), a long name and
    // "s", a one-letter beginning that resolves to the first row it fits.
    const struct {
        const char *name;
        int row;
    } picks[] = {{"yank", 211},
                 {"unbound", -1},
                 {"forward-word", 90},
                 {"kill-to-beginning-of-sentence", 109},
                 {"s", 158}};
    std::string input;
    std::string expected;
    for (int table = 0; table < 300; table++) {
        std::string head = "data_obj *map_" + std::to_string(table) + "[256] = {\n";
        input += head;
        expected += head;
        for (unsigned key = 0; key < 256; key++) {
            // Adding the table number shifts the picks by one from table to table, so a key does
            // not get the same name each time and line ends drift against the buffer ends.
            const auto &pick = picks[(table + key) % 5];
            input += "\t\""s + pick.name + "\"\n";
            std::string key_text = listed_key_name(key);
            expected += pick.row < 0 ? empty(key_text) : found(pick.row, key_text);
        }
        input += "};\n";
        expected += "};\n";
    }
    // Guards the test itself: the output must be larger than four blocks of 64 KiB, or it would
    // say little about what happens between buffers.
    ASSERT_GT(expected.size(), 4u * 65536);
    // 4093 is prime, so read ends land at ever different places within the lines.
    for (std::size_t chunk : {WHOLE, std::size_t{4093}}) {
        outcome o = run_translator(input, chunk);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, about three
        // megabytes each, on a failure.
        EXPECT_TRUE(o.out == expected) << "reads of " << chunk;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 0);
    }
}

// Entry lines only, with no plain line between them, so the whole input counts as one table and
// each line adds one warning.
std::string unresolved_entries(std::size_t count)
{
    std::string input;
    for (std::size_t i = 0; i < count; i++)
        input += "\t\"no-such-command\"\n";
    return input;
}

// The count never wraps, not even past 16 bits; the status stops at 255.
struct status_case : named_case {
    std::size_t unresolved;
    int status;
};

using BindtabTranslatorStatus = case_test<status_case>;

TEST_P(BindtabTranslatorStatus, IsTheUnresolvedCountHeldAt255)
{
    outcome o = run_translator(unresolved_entries(GetParam().unresolved));
    // The count in the result is exact even where the status is held. An exit status carries eight
    // bits, so 256 passed on unheld would reach the parent as 0, which means success.
    EXPECT_EQ(o.result.unresolved, GetParam().unresolved);
    EXPECT_EQ(o.status, GetParam().status);
    // Every unresolved entry must be reported, repeats included. One warning is 48 bytes, so 65537
    // entries give 3145776.
    EXPECT_EQ(o.err.size(), GetParam().unresolved * unresolved("no-such-command").size());
}

// 65537 is one more than 16 bits can count to and back to zero: a 16-bit counter would hold 1 and
// give status 1 instead of 255.
const status_case status_cases[] = {
    {"One", 1, 1},
    {"OneBelowTheIoStatus", 254, 254},
    {"TheLimit", 255, 255},
    {"OnePastTheLimit", 256, 255},
    {"TwoPastTheLimit", 257, 255},
    {"PastSixteenBits", 65537, 255},
};

INSTANTIATE_CASES(Counts, BindtabTranslatorStatus, status_cases);

// What was read whole before the failure is translated; the piece it cut short is dropped.
TEST(BindtabTranslator, AFailedReadIsReportedAndEndsTheInput)
{
    for (std::size_t chunk : {WHOLE, std::size_t{1}}) {
        // "kill-" begins a real name, so a slot line would appear if the cut piece were
        // translated. At a proper end of input, a last line without a newline is translated; only
        // a failed read drops it.
        outcome o = run_translator(YANK + "x\n\t\"kill-", chunk, EIO);
        EXPECT_EQ(o.out, found(211, "C-@") + "x\n");
        EXPECT_EQ(o.err, "bindtab: read error: Input/output error\n");
        EXPECT_EQ(o.result.read_errno, EIO);
        EXPECT_EQ(o.status, STATUS_FATAL);
    }
    // This entry is complete before the read fails, so its warning is written first and the read
    // error follows it.
    outcome o = run_translator("\t\"no-such-command\"\n", WHOLE, EIO);
    EXPECT_EQ(o.err, unresolved("no-such-command") + "bindtab: read error: Input/output error\n");
    EXPECT_EQ(o.status, STATUS_FATAL) << "a failure outranks the count";
}

// A sink that fills up keeps what it took, as a full disk does.
TEST(BindtabTranslator, AFailedWriteIsReportedAndWhatWentOutStays)
{
    // A "{" line before every 256 entries restarts the keys, so the lines look like those of
    // ordinary tables.
    std::string input;
    for (int i = 0; i < 20000; i++)
        input += (i % 256 == 0 ? "{\n"s : ""s) + "\t\"forward-word\"\n";
    // A run with enough room gives the reference, and each run with a limit must produce exactly
    // its beginning.
    const std::string whole = run_translator(input).out;
    ASSERT_GT(whole.size(), 3u * 65536);
    // No room at all, an end within the first few lines, exactly 64 KiB, and 200000, which is 3392
    // bytes past three times 64 KiB.
    for (std::size_t capacity :
         {std::size_t{0}, std::size_t{100}, std::size_t{65536}, std::size_t{200000}}) {
        outcome o = run_translator(input, WHOLE, 0, capacity);
        EXPECT_EQ(o.out, whole.substr(0, capacity)) << "room for " << capacity;
        // The message must appear exactly once, however much output was still to come when the
        // sink ran full.
        EXPECT_EQ(o.err, "bindtab: write error: No space left on device\n")
            << "room for " << capacity;
        EXPECT_EQ(o.result.write_errno, ENOSPC);
        EXPECT_EQ(o.status, STATUS_FATAL);
    }
}

} // namespace
