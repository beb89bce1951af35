// A table of cases is an array of structs deriving from named_case, run as one value-parameterized
// suite: `name`, a CamelCase identifier, names each case in ctest and --gtest_filter, and in the
// message of a failing case.
#pragma once

#include <concepts>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

struct named_case {
    const char *name;
};

// The member is asked for first, so that a type GoogleTest prints through a pointer, which may
// be incomplete, is passed over rather than refused.
template <class Case>
concept table_case = requires(const Case &c)
{
    c.name;
}
&&std::derived_from<Case, named_case>;

// Found through the base class; the constraint puts it ahead of GoogleTest's own PrintTo, which
// would show the case as raw bytes.
template <class Case>
requires table_case<Case>
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

template <class Case>
std::string case_name(const testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

// The fixture of a table: `using Suite = case_test<suite_case>;`, or a class deriving from it
// when the cases need a SetUp.
template <class Case>
class case_test : public testing::TestWithParam<Case> {
};

// Runs every case of the array `cases` in `suite`.
#define INSTANTIATE_CASES(prefix, suite, cases)                                                    \
    INSTANTIATE_TEST_SUITE_P(prefix, suite, testing::ValuesIn(cases), case_name<suite::ParamType>)
