#!/usr/bin/env bash
# tapline's cost while its child sleeps (CPU against a bare loop of the same sleeps, run side
# by side; peak resident size), the time to the exit record of a short command against one
# that writes nothing, and the pace for a child that writes 24 full blocks at once, against
# the ceiling of 512 bytes per 75 ms.
# Usage: bench/tapline.sh BUILDDIR
set -u
build=${1:-build}
program="$build/tapline/tapline"
sleeper="$build/bench/bench_sleep_loop"
block=512
interval_ms=75
blocks=24
short_runs=7
spread_rounds=5
[ -x "$program" ] || { echo "bench: $program was not built" >&2; exit 1; }
[ -x "$sleeper" ] || { echo "bench: $sleeper was not built" >&2; exit 1; }
result=0

# Idle cost. Each tapline, its child asleep and its channel a pipe to a live reader, wakes
# every 75 ms to poll, with the check of the channel's reader; beside them, sampled over the
# same seconds, as many processes that do nothing but 75 ms sleeps: the floor of any relay
# that looks every 75 ms, on this machine.
# shellcheck source=bench/idle_cost.sh
. "$(dirname "$0")/idle_cost.sh"
idle_cost "$program" "sleeping child" "" "$sleeper" "$(idle_seconds)" || result=1

# End of a short command: from the start to the end of the stream, whose last bytes are the
# exit record, for a child writing one line and for one writing nothing, taken in turns. Each
# round gives the ratio of the two medians of its runs; the verdict is on the median round.
elapsed_us() {
  local start=$EPOCHREALTIME
  "$program" x "$@" < /dev/null | cat > /dev/null
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./})))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
short_rounds=()
for ((r = 0; r < spread_rounds; ++r)); do
  line_times=()
  quiet_times=()
  for ((i = 0; i < short_runs; ++i)); do
    line_times+=("$(elapsed_us sh -c 'echo hi')")
    quiet_times+=("$(elapsed_us true)")
  done
  short_rounds+=("$(median "${line_times[@]}") $(median "${quiet_times[@]}")")
done
printf '%s\n' "${short_rounds[@]}" | awk -v rounds="$spread_rounds" '
  { line[NR] = $1; quiet[NR] = $2; ratio[NR] = $1 / $2 }
  function middle(v,    n, i, j, t, s) {
    n = 0; for (i in v) s[++n] = v[i]
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && s[j - 1] > s[j]; --j) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
    least = s[1]; most = s[n]; return s[int((n + 1) / 2)]
  }
  END {
    l = middle(line); ll = least; lm = most
    q = middle(quiet); ql = least; qm = most
    r = middle(ratio)
    printf "end of a short command: exit record of sh -c \x27echo hi\x27 after %.1f ms (%.1f-%.1f), of true after %.1f ms (%.1f-%.1f): %.3fx (%.3fx-%.3fx), median and range of %d rounds  target <= 1.2x, a line ends a command no later than silence does\n",
      l / 1000, ll / 1000, lm / 1000, q / 1000, ql / 1000, qm / 1000, r, least, most, rounds
    exit !(r <= 1.2)
  }' || result=1

# A child writing 24 full blocks in one write: from the start record to the last full block,
# as a share of the designed pace.
block_pace() {
  local start_ns end_ns rest
  read -r start_ns end_ns rest < <(
    {
      head -c 6 > /dev/null
      s=$(date +%s%N)
      for ((i = 0; i < blocks; ++i)); do head -c $((block + 4)) > /dev/null; done
      e=$(date +%s%N)
      echo "$s $e $(wc -c)"
    } < <("$program" x dd if=/dev/zero bs=$((blocks * block)) count=1 status=none))
  # Only the exit record may follow 24 records of 516 bytes, or the blocks were not full.
  [ "$rest" -eq 6 ] || { echo "bench: the stream did not carry $blocks full blocks" >&2; return 1; }
  echo $((end_ns - start_ns))
}
walls=()
for ((r = 0; r < spread_rounds; ++r)); do
  wall=$(block_pace) || { result=1; break; }
  walls+=("$wall")
done
printf '%s\n' "${walls[@]}" | sort -n | awk -v blocks="$blocks" -v interval="$interval_ms" -v block="$block" '
  { wall[NR] = $1 }
  END {
    # The longest wall is the slowest pace.
    pace = blocks * interval * 1e6 / wall[int((NR + 1) / 2)]
    printf "pace, %d full blocks: %.0f bytes/s = %.3f (%.3f-%.3f) of %d bytes per %d ms, median and range of %d rounds  target >= 0.97, one full block a look\n",
      blocks, blocks * block * 1e9 / wall[int((NR + 1) / 2)], pace,
      blocks * interval * 1e6 / wall[NR], blocks * interval * 1e6 / wall[1], block, interval, NR
    exit !(pace >= 0.97) }' || result=1
exit $result
