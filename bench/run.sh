#!/usr/bin/env bash
# `make bench`: the speed and memory figures of each program, with their targets beside them.
set -u
build=${1:-build}
here=$(dirname "$0")
status=0
for part in bindtab tapline pace jobs wrapped; do
  echo "== $part"
  bash "$here/$part.sh" "$build" || status=1
  echo
done
exit $status
