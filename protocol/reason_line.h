// The reason for a failed start, as tapline writes it on its standard error under the error
// record's message and the library reads it back: "tapline: PROGRAM: REASON\n".
#pragma once

#include <cstddef>

constexpr char REASON_PREFIX[] = "tapline: ";
// What the library keeps of tapline's standard error, and so the most that tapline writes
// there for a failed start, its message and the reason line together: any pipe holds that
// much, so tapline never waits on a reader before its error record.
constexpr std::size_t REASON_LINE_MAX = 4096;
