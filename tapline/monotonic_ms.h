// The time the relay's looks and the hang-up's grace are measured on.
#pragma once

#include <ctime>

inline long monotonic_ms()
{
    constexpr long NS_PER_MS = 1000000L;
    constexpr long MS_PER_S = 1000L;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * MS_PER_S + now.tv_nsec / NS_PER_MS;
}
