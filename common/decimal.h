// Decimal numbers read and written by hand: no locale, no allocation and no errno on success,
// so that a signal handler may use them, and nothing but the digits 0 to 9 is taken, never a
// sign or a space as strtol(3) would.
#pragma once

#include <cerrno>
#include <cstddef>

constexpr int DECIMAL_BASE = 10;
constexpr std::size_t DECIMAL_DIGITS_MAX = 20; // of the largest unsigned long long

constexpr bool is_decimal_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Takes the digits from `*at` up to `end` (nullptr for a text that a NUL ends), at most
// `largest`, and moves `*at` past them: 0 with the number in *value; -1 with errno EINVAL
// when there is no digit, or ERANGE when the number is larger, *at then past every digit.
[[nodiscard]] inline int take_decimal(const char **at, const char *end, unsigned long long largest,
                                      unsigned long long *value)
{
    const char *digit = *at;
    unsigned long long number = 0;
    bool too_large = false;
    for (; digit != end && is_decimal_digit(*digit); ++digit) {
        auto next = static_cast<unsigned long long>(*digit - '0');
        if (next > largest || number > (largest - next) / DECIMAL_BASE)
            too_large = true;
        else
            number = number * DECIMAL_BASE + next;
    }
    bool none = digit == *at;
    *at = digit;
    if (none || too_large) {
        errno = none ? EINVAL : ERANGE;
        return -1;
    }
    *value = number;
    return 0;
}

// A whole text of digits alone, at most `largest`: 0 with the number in *value, or -1 with
// errno EINVAL and *value unchanged.
[[nodiscard]] inline int parse_decimal(const char *text, unsigned long long largest,
                                       unsigned long long *value)
{
    unsigned long long number = 0;
    if (take_decimal(&text, nullptr, largest, &number) == -1 || *text != '\0') {
        errno = EINVAL;
        return -1;
    }
    *value = number;
    return 0;
}

// Writes `value`'s digits at `digits`, at most DECIMAL_DIGITS_MAX and no NUL: their count.
inline std::size_t write_decimal(unsigned long long value, char *digits)
{
    char reversed[DECIMAL_DIGITS_MAX];
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % DECIMAL_BASE);
        value /= DECIMAL_BASE;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i)
        digits[i] = reversed[count - 1 - i];
    return count;
}
