// The record lines and the quoting of their payload, byte by byte.
#include <string>

#include <gtest/gtest.h>

#include "tapdump/record_line.h"

namespace {

// Passes the length along with the pointer, so a zero byte inside the input counts as data, and
// builds the result from the returned size, so the quoted text needs no terminator. The input may
// be at most 256 bytes long, the room `out` is sized for.
std::string quote_of(const std::string &bytes)
{
    // Two quotes plus the longest escape, the four characters of \xHH, for each of 256 bytes: 1026
    // in all.
    char out[2 + 4 * 256];
    size_t size =
        quote_text(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), out);
    return std::string(out, size);
}

// What each byte must become, by its value: itself when printable, a named escape, or \xHH.
const char *const EXPECTED_ESCAPES[256] = {
    /* 00 */ "\\x00", "\\x01", "\\x02", "\\x03", "\\x04", "\\x05", "\\x06", "\\x07",
    /* 08 */ "\\x08", "\\t",   "\\n",   "\\x0b", "\\x0c", "\\r",   "\\x0e", "\\x0f",
    /* 10 */ "\\x10", "\\x11", "\\x12", "\\x13", "\\x14", "\\x15", "\\x16", "\\x17",
    /* 18 */ "\\x18", "\\x19", "\\x1a", "\\x1b", "\\x1c", "\\x1d", "\\x1e", "\\x1f",
    /* 20 */ " ",     "!",     "\\\"",  "#",     "$",     "%",     "&",     "'",
    /* 28 */ "(",     ")",     "*",     "+",     ",",     "-",     ".",     "/",
    /* 30 */ "0",     "1",     "2",     "3",     "4",     "5",     "6",     "7",
    /* 38 */ "8",     "9",     ":",     ";",     "<",     "=",     ">",     "?",
    /* 40 */ "@",     "A",     "B",     "C",     "D",     "E",     "F",     "G",
    /* 48 */ "H",     "I",     "J",     "K",     "L",     "M",     "N",     "O",
    /* 50 */ "P",     "Q",     "R",     "S",     "T",     "U",     "V",     "W",
    /* 58 */ "X",     "Y",     "Z",     "[",     "\\\\",  "]",     "^",     "_",
    /* 60 */ "`",     "a",     "b",     "c",     "d",     "e",     "f",     "g",
    /* 68 */ "h",     "i",     "j",     "k",     "l",     "m",     "n",     "o",
    /* 70 */ "p",     "q",     "r",     "s",     "t",     "u",     "v",     "w",
    /* 78 */ "x",     "y",     "z",     "{",     "|",     "}",     "~",     "\\x7f",
    /* 80 */ "\\x80", "\\x81", "\\x82", "\\x83", "\\x84", "\\x85", "\\x86", "\\x87",
    /* 88 */ "\\x88", "\\x89", "\\x8a", "\\x8b", "\\x8c", "\\x8d", "\\x8e", "\\x8f",
    /* 90 */ "\\x90", "\\x91", "\\x92", "\\x93", "\\x94", "\\x95", "\\x96", "\\x97",
    /* 98 */ "\\x98", "\\x99", "\\x9a", "\\x9b", "\\x9c", "\\x9d", "\\x9e", "\\x9f",
    /* a0 */ "\\xa0", "\\xa1", "\\xa2", "\\xa3", "\\xa4", "\\xa5", "\\xa6", "\\xa7",
    /* a8 */ "\\xa8", "\\xa9", "\\xaa", "\\xab", "\\xac", "\\xad", "\\xae", "\\xaf",
    /* b0 */ "\\xb0", "\\xb1", "\\xb2", "\\xb3", "\\xb4", "\\xb5", "\\xb6", "\\xb7",
    /* b8 */ "\\xb8", "\\xb9", "\\xba", "\\xbb", "\\xbc", "\\xbd", "\\xbe", "\\xbf",
    /* c0 */ "\\xc0", "\\xc1", "\\xc2", "\\xc3", "\\xc4", "\\xc5", "\\xc6", "\\xc7",
    /* c8 */ "\\xc8", "\\xc9", "\\xca", "\\xcb", "\\xcc", "\\xcd", "\\xce", "\\xcf",
    /* d0 */ "\\xd0", "\\xd1", "\\xd2", "\\xd3", "\\xd4", "\\xd5", "\\xd6", "\\xd7",
    /* d8 */ "\\xd8", "\\xd9", "\\xda", "\\xdb", "\\xdc", "\\xdd", "\\xde", "\\xdf",
    /* e0 */ "\\xe0", "\\xe1", "\\xe2", "\\xe3", "\\xe4", "\\xe5", "\\xe6", "\\xe7",
    /* e8 */ "\\xe8", "\\xe9", "\\xea", "\\xeb", "\\xec", "\\xed", "\\xee", "\\xef",
    /* f0 */ "\\xf0", "\\xf1", "\\xf2", "\\xf3", "\\xf4", "\\xf5", "\\xf6", "\\xf7",
    /* f8 */ "\\xf8", "\\xf9", "\\xfa", "\\xfb", "\\xfc", "\\xfd", "\\xfe", "\\xff",
};

TEST(TapdumpQuoteText, EveryByteShowsAsItsEscape)
{
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        // The count-and-character constructor makes byte 0 a string of length one; built from a C
        // string it would be empty.
        EXPECT_EQ(quote_of(std::string(1, static_cast<char>(byte))),
                  std::string("\"").append(EXPECTED_ESCAPES[byte]).append("\""));
    }
}

TEST(TapdumpQuoteText, AllBytesTogetherKeepTheirOrder)
{
    // Only the opening quote goes in here; the closing one is added at the comparison.
    std::string all, expected = "\"";
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
        expected += EXPECTED_ESCAPES[byte];
    }
    // 93 bytes stand as themselves, 5 take two characters and 158 take four, which with the quotes
    // makes 737 characters.
    EXPECT_EQ(quote_of(all), expected + "\"");
    EXPECT_EQ(quote_of(""), "\"\"");
}

// `value` is printed as the pid of a start line or the status of an exit line; output and error
// lines don't show it. The record only points into `data`, which outlives the call that formats
// it.
std::string line_of(tap_record_kind kind, int sender, const std::string &data, int value)
{
    tap_record record{kind, sender, value, reinterpret_cast<const unsigned char *>(data.data()),
                      data.size()};
    // Start and exit records carry no payload, so callers pass "" for them and the record gets a
    // null pointer with size 0.
    if (kind == TAP_START || kind == TAP_EXIT)
        record.data = nullptr;
    char out[RECORD_LINE_MAX];
    // `record_line` fills `out` while the arguments are evaluated, before the string constructor
    // copies from it.
    return std::string(out, record_line(&record, out));
}

TEST(TapdumpRecordLine, EachKindHasItsFormat)
{
    EXPECT_EQ(line_of(TAP_START, 2570, "", 12345), "start sender=2570 pid=12345\n");
    EXPECT_EQ(line_of(TAP_START, -1, "", -32768), "start sender=-1 pid=-32768\n");
    // The count is of payload bytes before quoting: a, space, quote and b make 4, though the
    // escaped text takes 5 characters.
    EXPECT_EQ(line_of(TAP_OUTPUT, 7, "a \"b", 0), "output sender=7 count=4 \"a \\\"b\"\n");
    EXPECT_EQ(line_of(TAP_EXIT, 7, "", 10), "exit sender=7 status=10\n");
    // An error line has no count, and the payload's own newline is escaped, so the record still
    // takes a single line.
    EXPECT_EQ(line_of(TAP_ERROR, 7, "tapline: spawn failed.\n", 0),
              "error sender=7 \"tapline: spawn failed.\\n\"\n");
}

// The longest line fits the room the header promises.
TEST(TapdumpRecordLine, LongestLineFits)
{
    // Byte 1 has no short escape, so each one grows to four characters, the worst case.
    std::string block(PORT_BLOCK_SIZE, '\x01');
    std::string line = line_of(TAP_OUTPUT, -32768, block, 0);
    EXPECT_LE(line.size(), RECORD_LINE_MAX);
    // The literal already holds both quotes and the newline, 34 characters, so only the escapes
    // are added: 34 + 4 * 512 = 2082. Its count=512 must match PORT_BLOCK_SIZE.
    EXPECT_EQ(line.size(),
              std::string("output sender=-32768 count=512 \"\"\n").size() + 4 * PORT_BLOCK_SIZE);
}

} // namespace
