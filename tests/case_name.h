// Every table of cases in the suites is a value-parameterized test whose case struct has a
// `name`, a CamelCase identifier: ctest and --gtest_filter then name each case on its own.
#pragma once

#include <string>

#include <gtest/gtest.h>

template <class Case>
std::string case_name(const testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}
