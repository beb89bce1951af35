#!/usr/bin/env bash
# tapline's cost while its child sleeps (CPU per second, peak resident size) and its pace
# for a child that writes 24 full blocks at once, against the ceiling of 512 bytes per 75 ms.
# Usage: bench/tapline.sh BUILDDIR
set -u
build=${1:-build}
program="$build/tapline/tapline"
block=512
interval_ms=75
blocks=24
[ -x "$program" ] || { echo "bench: $program was not built" >&2; exit 1; }
result=0

# Nanoseconds on the CPU, all threads of the process together.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { print sum + 0 }'; }
# Clock ticks of user and system time, from /proc/PID/stat (fields 14 and 15).
cpu_ticks() { sed 's/^.*) //' /proc/"$1"/stat | awk '{ print $12 + $13 }'; }

# Samples a running process twice, 4 s apart: sets ns, ticks and wall (ns).
sample() {
  local ns0 ticks0 t0
  sleep 1
  ns0=$(cpu_ns "$1"); ticks0=$(cpu_ticks "$1"); t0=$(date +%s%N)
  sleep 4
  ns=$(($(cpu_ns "$1") - ns0)); ticks=$(($(cpu_ticks "$1") - ticks0)); wall=$(($(date +%s%N) - t0))
}

# A sleeping child: after start-up, only the 75 ms polls cost anything. The verdict is on
# the scheduler's nanosecond count; the clock-tick figure is too coarse to judge by.
"$program" x sleep 6 > /dev/null &
server=$!
sample "$server"
hwm_kb=$(awk '/^VmHWM:/ { print $2 }' /proc/"$server"/status)
wait "$server"
hz=$(getconf CLK_TCK)
awk -v ns="$ns" -v ticks="$ticks" -v hz="$hz" -v wall="$wall" '
  BEGIN {
    seconds = wall / 1e9
    precise = ns / 1e6 / seconds
    coarse = ticks * 1000 / hz / seconds
    printf "cpu per second, sleeping child: %.3f ms (schedstat; /proc/PID/stat: %.1f ms in %d ticks of %.0f ms)  target <= 0.5 ms\n",
      precise, coarse, ticks, 1000 / hz
    exit !(precise <= 0.5)
  }' || result=1

# The floor under that figure on this machine: a process doing nothing but 75 ms sleeps.
child="$build/tests/tapline_test_child"
if [ -x "$child" ]; then
  sleeps=()
  for ((i = 0; i < 80; ++i)); do sleeps+=(sleep "$interval_ms"); done
  "$child" "${sleeps[@]}" &
  sleeper=$!
  sample "$sleeper"
  kill "$sleeper" 2> /dev/null; wait "$sleeper" 2> /dev/null
  awk -v ns="$ns" -v wall="$wall" 'BEGIN {
    printf "  beside it, a bare loop of %d ms sleeps: %.3f ms per second (schedstat)\n", '"$interval_ms"', ns / 1e6 / (wall / 1e9) }'
fi
awk -v kb="$hwm_kb" 'BEGIN {
    printf "peak resident memory (VmHWM): %.2f MB (%d kB)  target <= 2.0 MB\n", kb / 1024, kb
    exit !(kb / 1024 <= 2.0) }' || result=1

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
