# shellcheck shell=bash
# Sourced by the tapline benches: the CPU a quiet tapline costs, against a bare sleep loop, and
# its peak resident size.
#
# idle_cost PROGRAM LABEL PACE SLEEPER...: runs, side by side, PROGRAM (a tapline) whose child
# sleeps and whose channel is a pipe to a live reader, with TAPLINE_POLL_MS=PACE (unset when
# PACE is empty), and as many processes of the command SLEEPER..., a bare loop of 75 ms sleeps
# that lasts $(idle_seconds) seconds at least. Prints both figures, and fails when either
# misses its target. Each wake-up costs a few microseconds, and one round's figure moves with
# where the scheduler puts each process; the verdict is on the median of several rounds.

# Nanoseconds on the CPU, all threads of the processes whose schedstat files are named.
cpu_ns() { cat "$@" 2>/dev/null | awk '{ sum += $1 } END { print sum + 0 }'; }

idle_pairs=4
idle_rounds=7
idle_round_s=2
idle_total_s=$((idle_rounds * idle_round_s + 3))

idle_seconds() { echo "$idle_total_s"; }

# Starts one quiet tapline, PROGRAM at PACE, in the background.
start_quiet_tapline() {
  if [ -z "$2" ]; then
    "$1" x sleep "$idle_total_s" > >(cat > /dev/null) &
  else
    TAPLINE_POLL_MS=$2 "$1" x sleep "$idle_total_s" > >(cat > /dev/null) &
  fi
}

idle_cost() {
  local program=$1 label=$2 pace=$3
  shift 3
  local status=0 taplines=() sleepers=() tapline_stats=() sleeper_stats=() rounds=() pid r i hwm_kb
  for ((i = 0; i < idle_pairs; ++i)); do
    start_quiet_tapline "$program" "$pace"
    taplines+=("$!")
    "$@" &
    sleepers+=("$!")
  done
  sleep 1
  for pid in "${taplines[@]}"; do tapline_stats+=(/proc/"$pid"/task/*/schedstat); done
  for pid in "${sleepers[@]}"; do sleeper_stats+=(/proc/"$pid"/task/*/schedstat); done
  for ((r = 0; r < idle_rounds; ++r)); do
    local tapline_ns0 sleeper_ns0
    tapline_ns0=$(cpu_ns "${tapline_stats[@]}"); sleeper_ns0=$(cpu_ns "${sleeper_stats[@]}")
    sleep "$idle_round_s"
    rounds+=("$(($(cpu_ns "${tapline_stats[@]}") - tapline_ns0)) $(($(cpu_ns "${sleeper_stats[@]}") - sleeper_ns0))")
  done
  hwm_kb=$(awk '/^VmHWM:/ { print $2 }' /proc/"${taplines[0]}"/status)
  kill "${sleepers[@]}" 2> /dev/null
  wait "${taplines[@]}" "${sleepers[@]}" 2> /dev/null
  local ratios
  ratios=$(printf '%s\n' "${rounds[@]}" | awk '{ printf "%.4f\n", $1 / $2 }' | sort -n | tr '\n' ' ')
  printf '%s\n' "${rounds[@]}" | awk -v pairs="$idle_pairs" -v seconds="$idle_round_s" -v ratios="$ratios" -v label="$label" '
    { tapline += $1; sleeper += $2 }
    END {
      n = split(ratios, sorted, " ")
      median = sorted[int((n + 1) / 2)]
      each = pairs * NR * seconds * 1e6
      printf "idle cost, %s: %.3f ms of CPU per second, against %.3f ms for a bare loop of 75 ms sleeps; median of %d rounds %.2fx (%.2fx to %.2fx)  target <= 1.25x, a look costs little more than the sleep between looks\n",
        label, tapline / each, sleeper / each, n, median, sorted[1], sorted[n]
      exit !(median <= 1.25)
    }' || status=1
  awk -v kb="$hwm_kb" 'BEGIN {
      printf "peak resident memory (VmHWM): %.2f MB (%d kB)  target <= 2.0 MB\n", kb / 1024, kb
      exit !(kb / 1024 <= 2.0) }' || status=1
  return $status
}
