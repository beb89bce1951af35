// The translator on in-memory input: the line classes, the conditionals, long pieces, the two
// slot formats, both warnings, the status, and failed reads and writes.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bindtab/key_name.h"
#include "bindtab/streams.h"
#include "bindtab/translator.h"

namespace {

using namespace std::string_literals;

struct outcome {
    std::string out;
    std::string err;
    translation result;
    int status;
};

constexpr std::size_t WHOLE = SIZE_MAX;

outcome run_translator(const std::string &input, std::size_t chunk = WHOLE, int fail_errno = 0,
                       std::size_t out_capacity = WHOLE)
{
    memory_input in{input.data(), input.size(), chunk, fail_errno, 0};
    // No piece turns into more than a slot line, and no piece is shorter than one byte.
    std::vector<char> out_space(std::min(out_capacity, 80 * input.size() + 4096));
    std::vector<char> err_space(160 * input.size() + 4096);
    memory_output out{out_space.data(), out_space.size(), 0};
    memory_output err{err_space.data(), err_space.size(), 0};
    outcome o;
    translate(memory_source(&in), memory_sink(&out), memory_sink(&err), &o.result);
    o.out.assign(out.data, out.used);
    o.err.assign(err.data, err.used);
    o.status = exit_status(&o.result);
    return o;
}

std::string found(int row, const std::string &key)
{
    return "\t(data_obj *) &commands[" + std::to_string(row) + "],\t/* " + key + " */\n";
}

std::string empty(const std::string &key)
{
    return "\t(data_obj *) 0,                 /* " + key + " */\n";
}

std::string unresolved(const std::string &name)
{
    return "Warning: cannot find command \"" + name + "\".\n";
}

const std::string MISMATCH = "WARNING: ifdef/endif mismatch!\n";
const std::string YANK = "\t\"yank\"\n";

TEST(bindtab_translator, empty_input_gives_empty_output_and_status_0)
{
    outcome o = run_translator("");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
}

// Spelled out in full once, so the helpers above are held to the exact formats.
TEST(bindtab_translator, writes_both_slot_formats_and_the_warning_exactly)
{
    outcome o = run_translator("{\n\t\"set-mark\"\n\t\"unbound\"\n\t\"no-such-command\"\n");
    EXPECT_EQ(o.out,
              "{\n"
              "\t(data_obj *) &commands[182],\t/* C-@ */\n"
              "\t(data_obj *) 0,                 /* C-A */\n"
              "\t(data_obj *) 0,                 /* C-B */\n");
    EXPECT_EQ(o.err, "Warning: cannot find command \"no-such-command\".\n");
    EXPECT_EQ(o.result.unresolved, 1u);
    EXPECT_EQ(o.status, 1);
}

struct line_case {
    const char *what;
    std::string input;
    std::string out;
    std::string err;
    int status;
};

// Each case is run with its input handed over whole and in small reads, which must not change
// where the pieces fall.
template <std::size_t N>
void expect_cases(const line_case (&cases)[N])
{
    for (const auto &c : cases) {
        for (std::size_t chunk : {WHOLE, std::size_t{1}, std::size_t{2}, std::size_t{7},
                                  std::size_t{98}, std::size_t{100}}) {
            outcome o = run_translator(c.input, chunk);
            EXPECT_EQ(o.out, c.out) << c.what << ", reads of " << chunk;
            EXPECT_EQ(o.err, c.err) << c.what << ", reads of " << chunk;
            EXPECT_EQ(o.status, c.status) << c.what << ", reads of " << chunk;
        }
    }
}

TEST(bindtab_translator, classifies_lines_and_keeps_key_codes)
{
    const line_case cases[] = {
        {"two tables each start at C-@", "a = {\n" + YANK + YANK + "};\nb = {\n" + YANK + "};\n",
         "a = {\n" + found(211, "C-@") + found(211, "C-A") + "};\nb = {\n" + found(211, "C-@") +
             "};\n",
         "", 0},
        {"both branches of a conditional get the same keys",
         YANK + "#ifdef A\n" + YANK + YANK + "#else\n\t\"yank-pop\"\n#endif\n\t\"set\"\n",
         found(211, "C-@") + "#ifdef A\n" + found(211, "C-A") + found(211, "C-B") + "#else\n" +
             found(212, "C-A") + "#endif\n" + found(181, "C-B"),
         "", 0},
        {"#ifndef, #if with an expression and #endif with a comment are conditionals",
         YANK + "#ifndef A\n" + YANK + "#else\n" + YANK + "#endif /* A */\n#if B && C\n" + YANK +
             "#else\n" + YANK + "#endif\n",
         found(211, "C-@") + "#ifndef A\n" + found(211, "C-A") + "#else\n" + found(211, "C-A") +
             "#endif /* A */\n#if B && C\n" + found(211, "C-B") + "#else\n" + found(211, "C-B") +
             "#endif\n",
         "", 0},
        {"any line beginning #else is an alternative", "#if A\n" + YANK + "#elsewhere\n" + YANK,
         "#if A\n" + found(211, "C-@") + "#elsewhere\n" + found(211, "C-@"), "", 0},
        {"conditionals do not nest: the inner #endif closes the outer one too",
         "#ifdef A\n" + YANK + "#ifdef B\n" + YANK + "#endif\n#else\n" + YANK + "#endif\n",
         "#ifdef A\n" + found(211, "C-@") + "#ifdef B\n" + found(211, "C-A") + "#endif\n#else\n" +
             found(211, "C-B") + "#endif\n",
         MISMATCH, 0},
        {"#else with no conditional open is reported and keeps the count",
         YANK + "#else\n" + YANK + "#else\n",
         found(211, "C-@") + "#else\n" + found(211, "C-A") + "#else\n", MISMATCH + MISMATCH, 0},
        {"#endif with no conditional open is quiet", YANK + "#endif\n" + YANK,
         found(211, "C-@") + "#endif\n" + found(211, "C-A"), "", 0},
        {"#elif is a plain line", YANK + "#elif A\n" + YANK,
         found(211, "C-@") + "#elif A\n" + found(211, "C-@"), "", 0},
        {"a directive after white space is a plain line", YANK + " #if A\n" + YANK + "\t#else\n",
         found(211, "C-@") + " #if A\n" + found(211, "C-@") + "\t#else\n", "", 0},
        {"short directives are plain lines", YANK + "#i\n" + YANK + "#els\n" + YANK + "#endi",
         found(211, "C-@") + "#i\n" + found(211, "C-@") + "#els\n" + found(211, "C-@") + "#endi",
         "", 0},
        {"an entry indented with spaces is a plain line", YANK + "    \"yank\"\n" + YANK,
         found(211, "C-@") + "    \"yank\"\n" + found(211, "C-@"), "", 0},
        {"a tab alone is a plain line", YANK + "\t\n" + YANK + "\t",
         found(211, "C-@") + "\t\n" + found(211, "C-@") + "\t", "", 0},
        {"percent signs are copied, never used as a format", "/* %s %d %% %n */\n" + YANK,
         "/* %s %d %% %n */\n" + found(211, "C-@"), "", 0},
        {"a name resolves to the first row it begins", "\t\"bind\"\n\t\"digit-\"\n\t\"y\"\n",
         found(18, "C-@") + found(54, "C-A") + found(211, "C-B"), "", 0},
        {"text after the closing quote is ignored", "\t\"yank\"\t\t/* \"kill-region\" */\n",
         found(211, "C-@"), "", 0},
        {"an empty name is not found", "\t\"\"\n", empty("C-@"), unresolved(""), 1},
        {"case matters", "\t\"Yank\"\n", empty("C-@"), unresolved("Yank"), 1},
        {"the last line needs no newline", "x\n\t\"yank\"", "x\n" + found(211, "C-@"), "", 0},
        {"with no closing quote the name runs to the end of the line",
         "\t\"yank\n\t\"no-such\n\t\"exit-mern", found(211, "C-@") + empty("C-A") + found(76, "C-B"),
         unresolved("no-such"), 1},
        {"a name longer than 69 characters is reported whole", "\t\"" + std::string(80, 'k') + "\"\n",
         empty("C-@"), unresolved(std::string(80, 'k')), 1},
        {"NUL bytes are copied and are part of a name", "a\0b\n"s + "\t\"ya\0nk\"\n"s + YANK,
         "a\0b\n"s + empty("C-@") + found(211, "C-A"), unresolved("ya\0nk"s), 1},
        {"a NUL byte does not hide a directive", "#if\0A\n"s + YANK + "#else\0\n"s + YANK,
         "#if\0A\n"s + found(211, "C-@") + "#else\0\n"s + found(211, "C-@"), "", 0},
        {"a carriage return stays on the line", "x\r\n\t\"yank\"\r\n", "x\r\n" + found(211, "C-@"),
         "", 0},
    };
    expect_cases(cases);
}

std::string entry_of_length(std::size_t length)
{
    std::string line = "\t\"yank\"";
    return line + std::string(length - line.size(), ' ');
}

// A piece holds at most 99 bytes; what follows is classified on its own first bytes.
TEST(bindtab_translator, cuts_long_lines_into_pieces_of_99_bytes)
{
    const std::string x99(99, 'x');
    const line_case cases[] = {
        {"98 bytes and the newline are one piece", entry_of_length(98) + "\n" + YANK,
         found(211, "C-@") + found(211, "C-A"), "", 0},
        {"after 99 bytes the newline is a plain line of its own", entry_of_length(99) + "\n" + YANK,
         found(211, "C-@") + "\n" + found(211, "C-@"), "", 0},
        {"the rest of a long entry line is a plain line",
         YANK + entry_of_length(150) + "\n" + YANK,
         found(211, "C-@") + found(211, "C-A") + std::string(51, ' ') + "\n" + found(211, "C-@"), "",
         0},
        {"a long plain line is copied whole", std::string(250, 'p') + "\n",
         std::string(250, 'p') + "\n", "", 0},
        {"a directive can start a continuation", YANK + x99 + "#else\n",
         found(211, "C-@") + x99 + "#else\n", MISMATCH, 0},
        {"an entry can start a continuation", x99 + YANK, x99 + found(211, "C-@"), "", 0},
        {"a name cut by the end of a piece is not found", "\t\"" + std::string(120, 'n') + "\"\n",
         empty("C-@") + std::string(23, 'n') + "\"\n", unresolved(std::string(97, 'n')), 1},
    };
    expect_cases(cases);
}

TEST(bindtab_translator, names_keys_past_the_256th_by_number)
{
    std::string input = "{\n";
    for (int i = 0; i < 258; i++)
        input += YANK;
    outcome o = run_translator(input);
    std::string tail = found(211, "M-~") + found(211, "M-^?") + found(211, "#256") +
                       found(211, "#257");
    ASSERT_GE(o.out.size(), tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    EXPECT_EQ(o.status, 0);
}

// The input and the output both run over many blocks; pieces cut at block ends must not show.
TEST(bindtab_translator, large_input_comes_out_whole)
{
    const struct {
        const char *name;
        int row;
    } picks[] = {{"yank", 211}, {"unbound", -1}, {"forward-word", 90},
                 {"kill-to-beginning-of-sentence", 109}, {"s", 158}};
    std::string input;
    std::string expected;
    for (int table = 0; table < 300; table++) {
        std::string head = "data_obj *map_" + std::to_string(table) + "[256] = {\n";
        input += head;
        expected += head;
        for (unsigned key = 0; key < 256; key++) {
            const auto &pick = picks[(table + key) % 5];
            input += "\t\""s + pick.name + "\"\n";
            char name[KEY_NAME_SIZE];
            std::string key_text(name, key_name(key, name));
            expected += pick.row < 0 ? empty(key_text) : found(pick.row, key_text);
        }
        input += "};\n";
        expected += "};\n";
    }
    ASSERT_GT(expected.size(), 4u * 65536);
    for (std::size_t chunk : {WHOLE, std::size_t{4093}}) {
        outcome o = run_translator(input, chunk);
        EXPECT_TRUE(o.out == expected) << "reads of " << chunk;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 0);
    }
}

std::string unresolved_entries(std::size_t count)
{
    std::string input;
    for (std::size_t i = 0; i < count; i++)
        input += "\t\"no-such-command\"\n";
    return input;
}

// The count never wraps, not even past 16 bits; the status stops at 255.
TEST(bindtab_translator, status_is_the_unresolved_count_held_at_255)
{
    const struct {
        std::size_t unresolved;
        int status;
    } cases[] = {{1, 1}, {254, 254}, {255, 255}, {256, 255}, {257, 255}, {65537, 255}};
    for (const auto &c : cases) {
        outcome o = run_translator(unresolved_entries(c.unresolved));
        EXPECT_EQ(o.result.unresolved, c.unresolved);
        EXPECT_EQ(o.status, c.status) << c.unresolved << " unresolved";
        EXPECT_EQ(o.err.size(), c.unresolved * unresolved("no-such-command").size());
    }
}

// What was read whole before the failure is translated; the piece it cut short is dropped.
TEST(bindtab_translator, a_failed_read_is_reported_and_ends_the_input)
{
    for (std::size_t chunk : {WHOLE, std::size_t{1}}) {
        outcome o = run_translator(YANK + "x\n\t\"kill-", chunk, EIO);
        EXPECT_EQ(o.out, found(211, "C-@") + "x\n");
        EXPECT_EQ(o.err, "bindtab: read error: Input/output error\n");
        EXPECT_EQ(o.result.read_errno, EIO);
        EXPECT_EQ(o.status, IO_ERROR_STATUS);
    }
    outcome o = run_translator("\t\"no-such-command\"\n", WHOLE, EIO);
    EXPECT_EQ(o.err, unresolved("no-such-command") + "bindtab: read error: Input/output error\n");
    EXPECT_EQ(o.status, IO_ERROR_STATUS) << "a failure outranks the count";
}

// A sink that fills up keeps what it took, as a full disk does.
TEST(bindtab_translator, a_failed_write_is_reported_and_what_went_out_stays)
{
    std::string input;
    for (int i = 0; i < 20000; i++)
        input += (i % 256 == 0 ? "{\n"s : ""s) + "\t\"forward-word\"\n";
    const std::string whole = run_translator(input).out;
    ASSERT_GT(whole.size(), 3u * 65536);
    for (std::size_t capacity : {std::size_t{0}, std::size_t{100}, std::size_t{65536},
                                 std::size_t{200000}}) {
        outcome o = run_translator(input, WHOLE, 0, capacity);
        EXPECT_EQ(o.out, whole.substr(0, capacity)) << "room for " << capacity;
        EXPECT_EQ(o.err, "bindtab: write error: No space left on device\n") << "room for " << capacity;
        EXPECT_EQ(o.result.write_errno, ENOSPC);
        EXPECT_EQ(o.status, IO_ERROR_STATUS);
    }
}

}  // namespace
