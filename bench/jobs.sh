#!/usr/bin/env bash
# The job stack at pace 0, an editor's sessions through the library to tapline, against the
# same sessions to the minimal relay and the floor of a bare posix_spawn with pipes, all run by
# one editor process in turns: the start to the exit of /bin/true (and the same from an editor
# holding 256 MiB), 64 MiB from cat, a line's round trip through cat on one CPU, 100 steady
# jobs, the memory of 100 live sessions, and the relay processes of 500 live sessions.
# bench/job_stack.c says how each figure is taken.
# Usage: bench/jobs.sh BUILDDIR
set -u
build=${1:-build}
program="$build/tapline/tapline"
minimal="$build/bench/bench_minimal_relay"
editor="$build/bench/bench_job_stack"
stamper="$build/bench/bench_stamp_lines"
for built in "$program" "$minimal" "$editor" "$stamper"; do
  [ -x "$built" ] || { echo "bench: $built was not built" >&2; exit 1; }
done
"$editor" "$program" "$minimal" "$stamper"
