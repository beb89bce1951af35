// The one way a result of a call that returns -1 with errno is dropped on purpose, so that
// each such drop is visible and says why. Every other result is looked at.
#pragma once

// A call made for what it may achieve, whose failure the caller can do nothing about: a
// message on standard error, where a failed write has nowhere else to be reported; the reap
// of a process whose end is already known, or whose failed start is what the caller reports;
// catching a fixed list of catchable signals, which fails only for a signal not among them.
inline void best_effort(long result)
{
    static_cast<void>(result);
}
