#!/usr/bin/env bash
# tapline's cost while its child sleeps (CPU against a bare loop of the same sleeps, run side
# by side; peak resident size), the time to the exit record of a short command against one
# that writes nothing, and the pace for a child that writes 24 full blocks at once, against
# the ceiling of 512 bytes per 75 ms.
# Usage: bench/tapline.sh BUILDDIR
set -u
build=${1:-build}
program="$build/tapline/tapline"
child="$build/tests/tapline_test_child"
block=512
interval_ms=75
blocks=24
short_runs=21
[ -x "$program" ] || { echo "bench: $program was not built" >&2; exit 1; }
[ -x "$child" ] || { echo "bench: $child was not built" >&2; exit 1; }
result=0

# Nanoseconds on the CPU, all threads of the processes whose schedstat files are named.
cpu_ns() { cat "$@" 2>/dev/null | awk '{ sum += $1 } END { print sum + 0 }'; }

# Idle cost. Each tapline, its child asleep and its channel a pipe to a live reader, wakes
# every 75 ms to poll, with the check of the channel's reader; beside them, sampled over the
# same seconds, as many processes that do nothing but 75 ms sleeps: the floor of this design
# on this machine. A wake-up costs a few microseconds, and one round's figure moves with
# where the scheduler puts each process; the verdict is on the median of several rounds.
idle_pairs=4
idle_rounds=7
idle_round_s=2
idle_total_s=$((idle_rounds * idle_round_s + 3))
sleeps=()
for ((i = 0; i < idle_total_s * 1000 / interval_ms; ++i)); do sleeps+=(sleep "$interval_ms"); done
servers=()
sleepers=()
for ((i = 0; i < idle_pairs; ++i)); do
  "$program" x sleep "$idle_total_s" > >(cat > /dev/null) &
  servers+=("$!")
  "$child" "${sleeps[@]}" &
  sleepers+=("$!")
done
sleep 1
server_stats=()
sleeper_stats=()
for pid in "${servers[@]}"; do server_stats+=(/proc/"$pid"/task/*/schedstat); done
for pid in "${sleepers[@]}"; do sleeper_stats+=(/proc/"$pid"/task/*/schedstat); done
rounds=()
for ((r = 0; r < idle_rounds; ++r)); do
  server_ns0=$(cpu_ns "${server_stats[@]}"); sleeper_ns0=$(cpu_ns "${sleeper_stats[@]}")
  sleep "$idle_round_s"
  rounds+=("$(($(cpu_ns "${server_stats[@]}") - server_ns0)) $(($(cpu_ns "${sleeper_stats[@]}") - sleeper_ns0))")
done
hwm_kb=$(awk '/^VmHWM:/ { print $2 }' /proc/"${servers[0]}"/status)
kill "${sleepers[@]}" 2> /dev/null
wait "${servers[@]}" "${sleepers[@]}" 2> /dev/null
ratios=$(printf '%s\n' "${rounds[@]}" | awk '{ printf "%.4f\n", $1 / $2 }' | sort -n | tr '\n' ' ')
printf '%s\n' "${rounds[@]}" | awk -v pairs="$idle_pairs" -v seconds="$idle_round_s" -v ratios="$ratios" '
  { server += $1; sleeper += $2 }
  END {
    n = split(ratios, sorted, " ")
    median = sorted[int((n + 1) / 2)]
    each = pairs * NR * seconds * 1e6
    printf "idle cost, sleeping child: %.3f ms of CPU per second, against %.3f ms for a bare loop of 75 ms sleeps; median of %d rounds %.2fx (%.2fx to %.2fx)  target <= 1.25x\n",
      server / each, sleeper / each, n, median, sorted[1], sorted[n]
    exit !(median <= 1.25)
  }' || result=1
awk -v kb="$hwm_kb" 'BEGIN {
    printf "peak resident memory (VmHWM): %.2f MB (%d kB)  target <= 2.0 MB\n", kb / 1024, kb
    exit !(kb / 1024 <= 2.0) }' || result=1

# End of a short command: from the start to the end of the stream, whose last bytes are the
# exit record, for a child writing one line and for one writing nothing, taken in turns; the
# median of each.
elapsed_us() {
  local start=$EPOCHREALTIME
  "$program" x "$@" < /dev/null | cat > /dev/null
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./})))
}
line_times=()
quiet_times=()
for ((i = 0; i < short_runs; ++i)); do
  line_times+=("$(elapsed_us sh -c 'echo hi')")
  quiet_times+=("$(elapsed_us true)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
awk -v line="$(median "${line_times[@]}")" -v quiet="$(median "${quiet_times[@]}")" '
  BEGIN {
    ratio = line / quiet
    printf "end of a short command: exit record of sh -c \x27echo hi\x27 after %.1f ms, of true after %.1f ms: %.2fx  target <= 1.2x\n",
      line / 1000, quiet / 1000, ratio
    exit !(ratio <= 1.2)
  }' || result=1

# A child writing 24 full blocks in one write: from the start record to the last full block.
read -r start_ns end_ns rest < <(
  {
    head -c 6 > /dev/null
    s=$(date +%s%N)
    for ((i = 0; i < blocks; ++i)); do head -c $((block + 4)) > /dev/null; done
    e=$(date +%s%N)
    echo "$s $e $(wc -c)"
  } < <("$program" x dd if=/dev/zero bs=$((blocks * block)) count=1 status=none))
# Only the exit record may follow 24 records of 516 bytes, or the blocks were not full.
[ "$rest" -eq 6 ] || { echo "bench: the stream did not carry $blocks full blocks" >&2; result=1; }
awk -v wall=$((end_ns - start_ns)) -v blocks="$blocks" -v interval="$interval_ms" -v block="$block" '
  BEGIN {
    pace = blocks * interval * 1e6 / wall
    printf "pace, %d full blocks: %.0f bytes/s = %.3f of %d bytes per %d ms  target >= 0.97\n",
      blocks, blocks * block * 1e9 / wall, pace, block, interval
    exit !(pace >= 0.97) }' || result=1
exit $result
