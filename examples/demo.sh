#!/usr/bin/env bash
# What `make demo` shows: bindtab on the shipped key map, one whole tapline stream, then
# tapdump starting tapline itself and relaying its input to the child.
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
echo
echo "== tapdump --run sh examples/child.sh"
"$build/tapdump/tapdump" --run sh "$here/child.sh" < /dev/null
echo "== tapdump exit status: $?"
echo
echo "== echo mern | tapdump --raw --run sh -c 'read name; echo \"hello, \$name\"; exit 4'"
# shellcheck disable=SC2016 # the child's shell expands $name, not this one
echo mern | "$build/tapdump/tapdump" --raw --run sh -c 'read name; echo "hello, $name"; exit 4'
echo "== tapdump exit status: $?"
