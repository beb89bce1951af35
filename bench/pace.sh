#!/usr/bin/env bash
# tapline with no fixed pace (TAPLINE_POLL_MS=0), each figure against a floor run side by side:
# the throughput of an 8 MB build log against a bare relay on one thread, the round trip of one
# line through cat against a direct pipe, and the cost of a quiet child against a bare loop of
# 75 ms sleeps.
# Usage: bench/pace.sh BUILDDIR
set -u
build=${1:-build}
program="$build/tapline/tapline"
dump="$build/tapdump/tapdump"
bare="$build/bench/bench_bare_relay"
rounds="$build/bench/bench_line_rounds"
sleeper="$build/bench/bench_sleep_loop"
for built in "$program" "$dump" "$bare" "$rounds" "$sleeper"; do
  [ -x "$built" ] || { echo "bench: $built was not built" >&2; exit 1; }
done
log_bytes=$((8 * 1024 * 1024))
throughput_runs=7
line_rounds=200
latency_runs=7
result=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# A build's log: compiler lines of many lengths, cut at 8 MB.
awk 'BEGIN {
    for (i = 0; ; ++i)
      printf "[%6d/%d] cc -O2 -c src/module_%03d/unit_%04d.c -o obj/unit_%04d.o%s\n", i, 99999,
        i % 97, i % 1000, i % 1000, i % 7 == 0 ? ": warning: unused variable \x27scratch\x27" : ""
  }' | head -c "$log_bytes" > "$work/build.log"

# Through tapline and through the bare relay, in turns, each read by tapdump --raw; the median
# time of each. The first run of each is checked to carry the log whole.
relay_us() {
  local start=$EPOCHREALTIME
  "$@" cat "$work/build.log" < /dev/null | "$dump" --raw > "$work/out"
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./})))
}
paced=()
bare_times=()
for ((i = 0; i < throughput_runs; ++i)); do
  paced+=("$(relay_us env TAPLINE_POLL_MS=0 "$program" x)")
  [ "$i" -gt 0 ] || cmp -s "$work/out" "$work/build.log" ||
    { echo "bench: tapline did not carry the log whole" >&2; result=1; }
  bare_times+=("$(relay_us "$bare" x)")
  [ "$i" -gt 0 ] || cmp -s "$work/out" "$work/build.log" ||
    { echo "bench: the bare relay did not carry the log whole" >&2; result=1; }
done
awk -v paced="$(median "${paced[@]}")" -v bare="$(median "${bare_times[@]}")" -v bytes="$log_bytes" '
  BEGIN {
    ratio = bare / paced
    printf "throughput at no fixed pace, 8 MB log: %.1f MB/s, bare relay %.1f MB/s: %.2f of it  target >= 0.2\n",
      bytes / paced, bytes / bare, ratio
    exit !(ratio >= 0.2)
  }' || result=1

# One line at a time through cat and back, through a tapclient session and through a pipe pair
# in turns; each run gives the median of its rounds of each, and the figure is the median of
# the runs. The same session to the bare relay shows what the session and its second process
# cost alone.
through_tapline=()
through_pipe=()
through_bare=()
for ((i = 0; i < latency_runs; ++i)); do
  read -r paced plain < <(TAPLINE_POLL_MS=0 "$rounds" "$program" "$line_rounds") || result=1
  through_tapline+=("$paced")
  through_pipe+=("$plain")
  read -r paced plain < <("$rounds" "$bare" "$line_rounds") || result=1
  through_bare+=("$paced")
done
awk -v paced="$(median "${through_tapline[@]}")" -v plain="$(median "${through_pipe[@]}")" \
  -v bare="$(median "${through_bare[@]}")" -v rounds="$line_rounds" '
  BEGIN {
    ratio = paced / plain
    printf "round trip of a line through cat at no fixed pace: %.1f us, through a pipe %.1f us (%.1f us through the bare relay): %.2fx  target <= 5x\n",
      paced, plain, bare, ratio
    exit !(ratio <= 5)
  }' || result=1

# A quiet child: with no fixed pace the relay still wakes every 75 ms at the latest, as the
# designed pace does, and nothing wakes it in between.
# shellcheck source=bench/idle_cost.sh
. "$(dirname "$0")/idle_cost.sh"
idle_cost "$program" "sleeping child, no fixed pace" 0 "$sleeper" "$(idle_seconds)" || result=1
exit $result
