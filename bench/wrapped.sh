#!/usr/bin/env bash
# Jobs through a wrapper: bwrap as a container, a library session whose tapline runs inside
# against the same program under the same bwrap with pipes; bench/wrapped_jobs.c says how each
# figure is taken. Skipped, and said so, where bwrap cannot run a container.
# Usage: bench/wrapped.sh BUILDDIR
set -u
build=${1:-build}
program="$build/tapline/tapline"
editor="$build/bench/bench_wrapped_jobs"
for built in "$program" "$editor"; do
  [ -x "$built" ] || { echo "bench: $built was not built" >&2; exit 1; }
done
wrapper=(bwrap --ro-bind / / --dev /dev --proc /proc --unshare-pid --die-with-parent)
if ! "${wrapper[@]}" true 2>/dev/null; then
  echo "bench: skipped, bwrap cannot run a container here"
  exit 0
fi
"$editor" "$(realpath "$program")" "${wrapper[@]}"
