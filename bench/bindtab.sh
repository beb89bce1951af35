#!/usr/bin/env bash
# bindtab's speed: instructions per input byte under callgrind (repeatable, unlike the clock)
# on a 1 MB key map of full 256-entry tables, and its wall time beside cat copying the output.
# Usage: bench/bindtab.sh BUILDDIR
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
program="$build/bindtab/bindtab"
target=25
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$program" ] || { echo "bench: $program was not built" >&2; exit 1; }

# Tables made of the distinct entry lines of the shipped map, so that nearly every entry costs
# a lookup, each table started at another of them, with a conditional in each as real maps have.
awk -v want=1048576 '
  /^\t"/ && !seen[$0]++ { entry[n++] = $0 }
  END {
    for (t = 0; size < want; t++) {
      line = sprintf("data_obj *map_%d[256] = {", t); print line; size += length(line) + 1
      for (k = 0; k < 256; k++) {
        if (k == 8) { print "#ifdef OPTION"; size += 14 }
        if (k == 9) { print "#else"; print entry[(t * 37 + 8) % n]; print "#endif"; size += 13 + length(entry[(t * 37 + 8) % n]) + 1 }
        line = entry[(t * 37 + k) % n]; print line; size += length(line) + 1
      }
      print "};"; size += 3
    }
  }' "$here/../examples/keymap.txt" > "$work/keymap.txt"
bytes=$(wc -c < "$work/keymap.txt")

"$program" < "$work/keymap.txt" > "$work/tables.c"
status=$?
[ "$status" -eq 0 ] || { echo "bench: bindtab ended with status $status on the bench input" >&2; exit 1; }

result=0
if command -v valgrind >/dev/null; then
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$program" < "$work/keymap.txt" > /dev/null 2> "$work/valgrind.log"
  instructions=$(awk '/^(summary|totals):/ { print $2; exit }' "$work/callgrind.out")
  per_byte=$(awk -v i="$instructions" -v b="$bytes" 'BEGIN { printf "%.2f", i / b }')
  verdict=$(awk -v p="$per_byte" -v t="$target" 'BEGIN { print (p <= t) ? "within" : "OVER" }')
  echo "bindtab: $bytes input bytes, $instructions instructions, $per_byte instructions per byte ($verdict the target of $target)"
  [ "$verdict" = within ] || result=1
else
  echo "bindtab: valgrind is not installed; instructions per byte not measured" >&2
  result=1
fi

# The best of five runs of each, so a busy moment on the machine does not decide the figure.
best_ms() {
  local best=
  for _ in 1 2 3 4 5; do
    local start end ms
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
bindtab_ms=$(best_ms sh -c '"$0" < "$1" > "$2"' "$program" "$work/keymap.txt" "$work/out1")
cat_ms=$(best_ms sh -c 'cat < "$0" > "$1"' "$work/tables.c" "$work/out2")
echo "bindtab: wall time $bindtab_ms ms; cat copying its $(wc -c < "$work/tables.c")-byte output: $cat_ms ms (best of 5)"

# Start-up, which is most of a run on a real key map: bindtab on the shipped map against cat
# copying the same file. Rounds of each alternate, so a busy moment weighs on both alike; the
# best round of each is kept.
keymap="$here/../examples/keymap.txt"
cat_program=$(command -v cat)
startup_runs=200
startup_rounds=5
startup_target=1.1
runs_ns() {
  local start end i
  start=$(date +%s%N)
  for ((i = 0; i < startup_runs; i++)); do "$1" < "$keymap" > /dev/null; done
  end=$(date +%s%N)
  echo $((end - start))
}
best_bindtab=
best_cat=
for ((round = 0; round < startup_rounds; round++)); do
  ns=$(runs_ns "$program")
  if [ -z "$best_bindtab" ] || [ "$ns" -lt "$best_bindtab" ]; then best_bindtab=$ns; fi
  ns=$(runs_ns "$cat_program")
  if [ -z "$best_cat" ] || [ "$ns" -lt "$best_cat" ]; then best_cat=$ns; fi
done
awk -v b="$best_bindtab" -v c="$best_cat" -v runs="$startup_runs" -v rounds="$startup_rounds" \
    -v target="$startup_target" 'BEGIN {
    ratio = b / c
    printf "bindtab: start-up on examples/keymap.txt %.0f us a run, cat of the same file %.0f us: %.2fx (best of %d rounds of %d, target <= %.1fx)\n",
      b / runs / 1000, c / runs / 1000, ratio, rounds, runs, target
    exit !(ratio <= target) }' || result=1

# What the start-up pays for: every shared object loaded beyond libc is a cost of its own.
if command -v readelf >/dev/null; then
  needed=$(readelf -d "$program" | awk '/\(NEEDED\)/ { gsub(/[][]/, "", $NF); print $NF }' | tr '\n' ' ')
  echo "bindtab: loads ${needed% }"
  [ "${needed% }" = libc.so.6 ] || { echo "bench: bindtab should load libc.so.6 alone" >&2; result=1; }
fi
exit $result
