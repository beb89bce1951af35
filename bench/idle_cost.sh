# Sourced by the tapline benches: the CPU a quiet tapline costs, against a bare sleep loop.
#
# idle_cost LABEL PACE SLEEPER...: runs, side by side, tapline processes whose child sleeps and
# whose channel is a pipe to a live reader, with TAPLINE_POLL_MS=PACE (unset when PACE is
# empty), and as many processes of the command SLEEPER..., a bare loop of 75 ms sleeps that
# lasts idle_total_s seconds at least. Prints the figure, and fails above 1.25x. Each wake-up
# costs a few microseconds, and one round's figure moves with where the scheduler puts each
# process; the verdict is on the median of several rounds.
# Needs: $program, the tapline under test.

# Nanoseconds on the CPU, all threads of the processes whose schedstat files are named.
cpu_ns() { cat "$@" 2>/dev/null | awk '{ sum += $1 } END { print sum + 0 }'; }

idle_pairs=4
idle_rounds=7
idle_round_s=2
idle_total_s=$((idle_rounds * idle_round_s + 3))

# Starts one quiet tapline at PACE in the background.
start_quiet_server() {
  if [ -z "$1" ]; then
    "$program" x sleep "$idle_total_s" > >(cat > /dev/null) &
  else
    TAPLINE_POLL_MS=$1 "$program" x sleep "$idle_total_s" > >(cat > /dev/null) &
  fi
}

idle_cost() {
  local label=$1 pace=$2
  shift 2
  local servers=() sleepers=() server_stats=() sleeper_stats=() rounds=() pid r i
  for ((i = 0; i < idle_pairs; ++i)); do
    start_quiet_server "$pace"
    servers+=("$!")
    "$@" &
    sleepers+=("$!")
  done
  sleep 1
  for pid in "${servers[@]}"; do server_stats+=(/proc/"$pid"/task/*/schedstat); done
  for pid in "${sleepers[@]}"; do sleeper_stats+=(/proc/"$pid"/task/*/schedstat); done
  for ((r = 0; r < idle_rounds; ++r)); do
    local server_ns0 sleeper_ns0
    server_ns0=$(cpu_ns "${server_stats[@]}"); sleeper_ns0=$(cpu_ns "${sleeper_stats[@]}")
    sleep "$idle_round_s"
    rounds+=("$(($(cpu_ns "${server_stats[@]}") - server_ns0)) $(($(cpu_ns "${sleeper_stats[@]}") - sleeper_ns0))")
  done
  idle_hwm_kb=$(awk '/^VmHWM:/ { print $2 }' /proc/"${servers[0]}"/status)
  kill "${sleepers[@]}" 2> /dev/null
  wait "${servers[@]}" "${sleepers[@]}" 2> /dev/null
  local ratios
  ratios=$(printf '%s\n' "${rounds[@]}" | awk '{ printf "%.4f\n", $1 / $2 }' | sort -n | tr '\n' ' ')
  printf '%s\n' "${rounds[@]}" | awk -v pairs="$idle_pairs" -v seconds="$idle_round_s" -v ratios="$ratios" -v label="$label" '
    { server += $1; sleeper += $2 }
    END {
      n = split(ratios, sorted, " ")
      median = sorted[int((n + 1) / 2)]
      each = pairs * NR * seconds * 1e6
      printf "idle cost, %s: %.3f ms of CPU per second, against %.3f ms for a bare loop of 75 ms sleeps; median of %d rounds %.2fx (%.2fx to %.2fx)  target <= 1.25x\n",
        label, server / each, sleeper / each, n, median, sorted[1], sorted[n]
      exit !(median <= 1.25)
    }'
}
