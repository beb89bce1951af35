// The one decimal reader and writer: digits alone, the bound, where the reading stops.
#include "common/decimal.h"
#include "tests/case_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace {

// One call of take_decimal and what it must leave: the return value, errno, the number and the
// position of the reading.
struct take_case : named_case {
    const char *text;
    std::size_t size; // bytes given; 0 for a text the NUL ends
    unsigned long long largest;
    int error; // 0 when the number is taken
    unsigned long long number;
    std::size_t taken; // bytes the reading moved past
};

using CommonTakeDecimal = case_test<take_case>;

TEST_P(CommonTakeDecimal, TakesTheDigitsWithinTheBound)
{
    const take_case &c = GetParam();
    const char *at = c.text;
    // A null end tells the reader to rely on the terminating NUL. With a size given, "123456" cut
    // to 2 bytes must read as 12 although more digits follow.
    const char *end = c.size == 0 ? nullptr : c.text + c.size;
    // A value no case expects, so a refused text that still writes to `number` is noticed.
    unsigned long long number = 7777;
    errno = 0;
    int got = take_decimal(&at, end, c.largest, &number);
    // Checked for refusals too. A number past the bound is still read to its last digit, so the
    // caller stands behind it, while a text that does not start with a digit leaves the position
    // at its start.
    EXPECT_EQ(static_cast<std::size_t>(at - c.text), c.taken);
    if (c.error != 0) {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(number, 7777U);
        return;
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(number, c.number);
}

// The bound is inclusive: 75 passes and 76 does not, and leading zeros do not count against it.
// 18446744073709551616 is 2 to the 64th, which would wrap to 0 and pass any bound if overflow were
// not caught.
const take_case takes[] = {
    {"Zero", "0", 0, 10, 0, 0, 1},
    {"StopsAtSpace", "123 456", 0, 1000, 0, 123, 3},
    {"StopsAtEnd", "123456", 2, 1000, 0, 12, 2},
    {"LeadingZeros", "0075", 0, 75, 0, 75, 4},
    {"AtTheBound", "75", 0, 75, 0, 75, 2},
    {"PastTheBound", "76", 0, 75, ERANGE, 0, 2},
    {"FarPastTheBoundTakesAllDigits", "99999999999999999999999x", 0, 75, ERANGE, 0, 23},
    {"BoundZero", "1", 0, 0, ERANGE, 0, 1},
    {"LargestOfAll", "18446744073709551615", 0, ULLONG_MAX, 0, ULLONG_MAX, 20},
    {"OnePastLargestOfAll", "18446744073709551616", 0, ULLONG_MAX, ERANGE, 0, 20},
    {"Empty", "", 0, 10, EINVAL, 0, 0},
    {"OneByteGiven", "12", 1, 10, 0, 1, 1},
    {"Sign", "+1", 0, 10, EINVAL, 0, 0},
    {"Minus", "-1", 0, 10, EINVAL, 0, 0},
    {"LeadingSpace", " 1", 0, 10, EINVAL, 0, 0},
    {"Letter", "x1", 0, 10, EINVAL, 0, 0},
};

INSTANTIATE_CASES(Takes, CommonTakeDecimal, takes);

// parse_decimal takes a whole text or nothing, so there is no position to expect, just whether it
// was accepted.
struct parse_case : named_case {
    const char *text;
    unsigned long long largest;
    bool accepted;
    unsigned long long number;
};

using CommonParseDecimal = case_test<parse_case>;

TEST_P(CommonParseDecimal, ReadsAWholeTextOfDigitsOrRefusesIt)
{
    const parse_case &c = GetParam();
    unsigned long long number = 7777;
    errno = 0;
    int got = parse_decimal(c.text, c.largest, &number);
    if (!c.accepted) {
        EXPECT_EQ(got, -1);
        // Every refusal has the same error, so a number past the bound gives EINVAL here where
        // take_decimal gives ERANGE.
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(number, 7777U);
        return;
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(number, c.number);
}

// "12 " and "12ms" start with good digits and are refused for what follows them. INT_MAX and the
// number after it test the bound from both sides.
const parse_case parses[] = {
    {"Whole", "4096", 65535, true, 4096},
    {"Zero", "0", 65535, true, 0},
    {"IntMax", "2147483647", INT_MAX, true, INT_MAX},
    {"PastIntMax", "2147483648", INT_MAX, false, 0},
    {"TrailingSpace", "12 ", 65535, false, 0},
    {"TrailingLetter", "12ms", 65535, false, 0},
    {"Empty", "", 65535, false, 0},
    {"Sign", "+12", 65535, false, 0},
};

INSTANTIATE_CASES(Parses, CommonParseDecimal, parses);

struct write_case : named_case {
    unsigned long long value;
    const char *digits;
};

using CommonWriteDecimal = case_test<write_case>;

TEST_P(CommonWriteDecimal, WritesTheDigitsAndNothingAfter)
{
    const write_case &c = GetParam();
    // One byte more than the longest number, so digits[count] below is still inside the array when
    // all 20 digits of ULLONG_MAX are written.
    char digits[DECIMAL_DIGITS_MAX + 1];
    std::memset(digits, '#', sizeof digits);
    std::size_t count = write_decimal(c.value, digits);
    EXPECT_EQ(std::string(digits, count), c.digits);
    // The filler right after the digits must survive: the writer adds no NUL, and callers have to
    // go by the returned count.
    EXPECT_EQ(digits[count], '#');
}

const write_case writes[] = {
    {"Zero", 0, "0"},
    {"One", 1, "1"},
    {"Ten", 10, "10"},
    {"ProcessId", 4194304, "4194304"},
    {"LargestOfAll", ULLONG_MAX, "18446744073709551615"},
};

INSTANTIATE_CASES(Writes, CommonWriteDecimal, writes);

} // namespace
