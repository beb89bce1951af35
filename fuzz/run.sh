#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from its seed corpus, side by side.
# Usage: fuzz/run.sh BUILDDIR SECONDS. Fails on any crash or sanitizer report.
set -u
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pids=()
names=()
targets=$(awk '!/^#/ && NF { print $1 }' "$here/targets.txt")
[ -n "$targets" ] || { echo "fuzz: $here/targets.txt lists no target" >&2; exit 1; }
for target in $targets; do
  exe="$build/fuzz/$target"
  seeds="$here/corpus/${target%_fuzz}"
  if [ ! -x "$exe" ]; then
    echo "fuzz: $exe was not built" >&2
    exit 1
  fi
  # New inputs go to a scratch corpus, so the seeds kept in the tree stay as they are.
  mkdir -p "$work/$target"
  (cd "$work" && "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$work/$target" "$seeds" >"$work/$target.log" 2>&1) &
  pids+=($!)
  names+=("$target")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]}: $(grep -E 'stat::number_of_executed_units' "$work/${names[$i]}.log" | awk '{print $2}') runs, no fault"
  else
    echo "fuzz: ${names[$i]} FAILED; its log follows" >&2
    tail -n 60 "$work/${names[$i]}.log" >&2
    mkdir -p fuzz/out && cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* fuzz/out/ 2>/dev/null
    failed=1
  fi
done
exit $failed
