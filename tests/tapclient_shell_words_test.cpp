// The line for a shell that a through_shell wrapper hands on: run by each POSIX shell there
// is, every word arrives as it was, byte for byte.
#include "tapclient/shell_words.h"
#include "tests/case_name.h"
#include "tests/process_harness.h"
#include "tests/shell_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The words as the helper writes them back: each followed by a NUL.
std::string as_printed(const std::vector<std::string> &words)
{
    std::string bytes;
    // The NUL after each word keeps an empty word visible and a newline or space inside a word
    // apart from a break between words: {"", "a"} gives NUL, a, NUL.
    for (const std::string &word : words)
        bytes += word + '\0';
    return bytes;
}

// Every POSIX shell of this machine that the tests know.
std::vector<std::string> shells()
{
    // /bin/sh is taken without a look, so at least one shell runs; the others join only when found
    // on the path.
    std::vector<std::string> found = {"/bin/sh"};
    for (const char *name : {"bash", "dash"}) {
        std::string path = found_on_path(name);
        if (!path.empty())
            found.push_back(path);
    }
    return found;
}

struct words_case : named_case {
    std::vector<std::string> words;
};

using TapclientShellWords = case_test<words_case>;

TEST_P(TapclientShellWords, ArriveUnchangedThroughEachShell)
{
    // The helper's own path is the first word of the line, so the case without words still runs a
    // command and expects empty output.
    std::vector<std::string> command = {PRINT_WORDS_PATH};
    command.insert(command.end(), GetParam().words.begin(), GetParam().words.end());
    std::string line = shell_line(command);
    for (const std::string &shell : shells()) {
        program_run run = run_with_input({shell, "-c", line}, "");
        EXPECT_EQ(run.status, 0) << shell << ": " << run.err;
        EXPECT_EQ(run.out, as_printed(GetParam().words)) << shell << " ran: " << line;
    }
}

const words_case words[] = {
    {"NoWords", {}},
    {"PlainWords", {"env", "x", "/usr/bin/tapline", "a,b:c+d@e%f", "-n"}},
    {"EmptyWords", {"", "a", "", ""}},
    {"Spaces", {"a b", "  ", " lead", "trail "}},
    {"Whitespace", {"tab\there", "new\nline", "\n", "cr\r"}},
    {"SingleQuotes", {"'", "''", "it's", "'a'b'"}},
    {"DoubleQuotesAndBackslashes", {"\"", "\\", "a\\\"b", "\\n", "end\\"}},
    {"Expansions", {"$HOME", "${PATH}", "$(echo no)", "`echo no`", "$", "$$", "$((1+1))"}},
    {"Assignments", {"NAME=value", "=", "a=b=c"}},
    {"ShellSyntax", {";", "&&", "|", ">", "<", "(", ")", "&", "#comment", "a#b"}},
    {"Patterns", {"*", "?", "[a]", "{a,b}", "~", "~root", "!", "!!", "^"}},
    {"NonAsciiBytes", {"\xc3\xa9t\xc3\xa9", "\xff\xfe", "\x01\x7f", "\xe2\x80\x8b"}},
    {"LongWordOfQuotes", {std::string(5000, '\'') + std::string(5000, ' ')}},
};

INSTANTIATE_CASES(Words, TapclientShellWords, words);

TEST(TapclientShellLine, LeavesPlainWordsAsTheyAreForOneToRead)
{
    // A word with = is quoted, since a shell takes a bare NAME=value ahead of the command as an
    // assignment.
    EXPECT_EQ(shell_line({"env", "TAPLINE_CONTROL=1", "tapline", "x", "/bin/ls", "-l"}),
              "env 'TAPLINE_CONTROL=1' tapline x /bin/ls -l");
    // A single quote can't stand inside single quotes: the quoting closes, \' adds one, and it
    // opens again. An empty word needs '' or the shell would drop it.
    EXPECT_EQ(shell_line({"it's", ""}), "'it'\\''s' ''");
    EXPECT_EQ(shell_line({}), "");
}

TEST(TapclientShellLine, TakesTheSizeItSaysAndNoMore)
{
    char quote[] = "a'b c";
    char *words[] = {quote, quote, nullptr};
    std::size_t size = 0;
    ASSERT_EQ(shell_line_size(words, &size), 0);
    // Each word takes 10 bytes quoted, so with the space and the closing NUL the size is 22. The
    // 23rd byte is a guard: a write past the size would change it.
    std::string line(size + 1, '#');
    join_shell_words(words, line.data());
    // The s suffix makes this a std::string, so the comparison runs past the NUL to the guard.
    EXPECT_EQ(line, "'a'\\''b c' 'a'\\''b c'"s + '\0' + '#');
}

} // namespace
