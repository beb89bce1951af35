#!/usr/bin/env bash
# What `make demo` shows: bindtab on the shipped key map, then one whole tapline stream.
set -u
build=${1:-build}
here=$(dirname "$0")

echo "== bindtab < examples/keymap.txt"
"$build/bindtab/bindtab" < "$here/keymap.txt"
echo "== bindtab exit status: $?"
echo
echo "== tapline x sh examples/child.sh | tapdump"
"$build/tapline/tapline" x sh "$here/child.sh" < /dev/null | "$build/tapdump/tapdump"
echo "== tapline exit status: ${PIPESTATUS[0]}, tapdump exit status: ${PIPESTATUS[1]}"
