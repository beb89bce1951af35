// The record lines and the quoting of their payload, byte by byte.
#include "record_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string quote_of(const std::string &bytes)
{
    char out[2 + 4 * 256];
    size_t size = quote_text(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), out);
    return std::string(out, size);
}

// What each byte must become: itself when printable, a named escape, or \xHH.
std::string expected_escape(int byte)
{
    switch (byte) {
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\\': return "\\\\";
    case '"': return "\\\"";
    default: break;
    }
    if (byte >= 0x20 && byte <= 0x7E)
        return std::string(1, static_cast<char>(byte));
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02x", byte);
    return hex;
}

TEST(QuoteText, EveryByteShowsAsItsEscape)
{
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        EXPECT_EQ(quote_of(std::string(1, static_cast<char>(byte))), std::string("\"").append(expected_escape(byte)).append("\""));
    }
}

TEST(QuoteText, AllBytesTogetherKeepTheirOrder)
{
    std::string all, expected = "\"";
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
        expected += expected_escape(byte);
    }
    EXPECT_EQ(quote_of(all), expected + "\"");
    EXPECT_EQ(quote_of(""), "\"\"");
}

std::string line_of(record_kind kind, int sender, int count, const std::string &data, int value)
{
    port_event event{kind, static_cast<int16_t>(sender), static_cast<int16_t>(count),
                     reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                     static_cast<int16_t>(value)};
    char out[RECORD_LINE_MAX];
    return std::string(out, record_line(event, out));
}

TEST(RecordLine, EachKindHasItsFormat)
{
    EXPECT_EQ(line_of(RECORD_START, 2570, 2, "", 12345), "start sender=2570 pid=12345\n");
    EXPECT_EQ(line_of(RECORD_START, -1, 2, "", -32768), "start sender=-1 pid=-32768\n");
    EXPECT_EQ(line_of(RECORD_OUTPUT, 7, 4, "a \"b", 0), "output sender=7 count=4 \"a \\\"b\"\n");
    EXPECT_EQ(line_of(RECORD_EXIT, 7, -1, "", 10), "exit sender=7 status=10\n");
    EXPECT_EQ(line_of(RECORD_ERROR, 7, 23, "tapline: spawn failed.\n", 0),
              "error sender=7 \"tapline: spawn failed.\\n\"\n");
}

// The longest line fits the room the header promises.
TEST(RecordLine, LongestLineFits)
{
    std::string block(PORT_BLOCK_SIZE, '\x01');
    std::string line = line_of(RECORD_OUTPUT, -32768, PORT_BLOCK_SIZE, block, 0);
    EXPECT_LE(line.size(), RECORD_LINE_MAX);
    EXPECT_EQ(line.size(), std::string("output sender=-32768 count=512 \"\"\n").size() + 4 * PORT_BLOCK_SIZE);
}

} // namespace
