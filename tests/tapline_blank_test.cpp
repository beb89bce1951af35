// Carriage returns become spaces up to the first NUL of a block, and the block keeps its size.
#include "tapline/relay.h"
#include "tests/case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct blank_case : named_case {
    std::string block;
    int count;
    std::string expected;
};

using TaplineBlankCarriageReturns = case_test<blank_case>;

TEST_P(TaplineBlankCarriageReturns, RewritesTheBlockInPlace)
{
    std::string block = GetParam().block;
    blank_carriage_returns(reinterpret_cast<unsigned char *>(block.data()), GetParam().count);
    EXPECT_EQ(block, GetParam().expected);
}

using namespace std::string_literals;

const blank_case cases[] = {
    {"LineEnds", "a\r\nb\r\n", 6, "a \nb \n"},
    {"StopsAtNul", "\r\0\r"s, 3, " \0\r"s},
    {"KeepsCarriageReturnsAfterNul", "x\0\r\r"s, 4, "x\0\r\r"s},
    // The scan stops at the count: bytes beyond it are not the block's.
    {"StopsAtCount", "\r\r\r", 2, "  \r"},
    {"EmptyBlock", "\r", 0, "\r"},
    {"OnlyByte13", "\n\t\r\x8d", 4, "\n\t \x8d"},
};

INSTANTIATE_CASES(Blocks, TaplineBlankCarriageReturns, cases);

} // namespace
