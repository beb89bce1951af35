#!/usr/bin/env bash
# Installs the build into a scratch prefix through DESTDIR, then checks that each installed
# program runs and that every man page is clean for groff.
set -u
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /opt/mern >/dev/null || fail "cmake --install failed"
root="$stage/opt/mern"
for program in bindtab tapline tapdump; do
  [ -x "$root/bin/$program" ] || fail "bin/$program is not installed"
  page="$root/share/man/man1/$program.1.gz"
  [ -f "$page" ] || fail "share/man/man1/$program.1.gz is not installed"
  warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $program.1: $warnings"
done
[ "$(find "$root" -type f | wc -l)" -eq 15 ] || fail "unexpected files installed: $(cd "$root" && find . -type f)"

out=$(printf '{\n\t"yank"\n}\n' | "$root/bin/bindtab") || fail "installed bindtab failed"
[ "$out" = "$(printf '{\n\t(data_obj *) &commands[211],\t/* C-@ */\n}')" ] || fail "installed bindtab wrote: $out"

"$root/bin/tapdump" --help >/dev/null || fail "installed tapdump --help failed"
"$root/bin/tapline" x sh -c 'echo hi; exit 5' </dev/null >"$stage/stream"
status=$?
lines=$("$root/bin/tapdump" <"$stage/stream") || fail "installed tapdump rejected the stream: $lines"
[ "$status" -eq 5 ] || fail "installed tapline ended with $status, not 5"
echo "$lines" | grep -q '^output sender=[0-9-]* count=3 "hi\\n"$' || fail "installed tapdump printed: $lines"
echo "$lines" | grep -q '^exit sender=[0-9-]* status=5$' || fail "installed tapdump printed: $lines"
echo "install_test: installed tree and man pages are sound"
