#!/usr/bin/env bash
# Installs the build into a scratch prefix through DESTDIR and checks the tree file by file,
# whole and split into the three packages' components. Then runs each installed program,
# checks every man page with groff, and builds a C99 program against the installed library
# (found with pkg-config, linked statically and shared, and again through find_package) that
# drives children through the installed tapline.
# Usage: install_test.sh BUILD_DIR CONFIG, CONFIG being the build type in lower case.
set -u
build=$1
config=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/install/common.sh
source "$here/install/common.sh"

libdir=$(cache CMAKE_INSTALL_LIBDIR)
prefix=/opt/mern
root="$stage$prefix"

# Every file and link each component installs: type (f or l), component, path. The files under
# share/doc and share/lintian are Debian's, installed only with their package's component.
manifest=$(cat <<EOF
f programs bin/bindtab
f programs bin/tapdump
f programs bin/tapline
f programs share/man/man1/bindtab.1.gz
f programs share/man/man1/tapdump.1.gz
f programs share/man/man1/tapline.1.gz
f programs share/doc/mern-tools/changelog.Debian.gz
f programs share/doc/mern-tools/copyright
f programs share/lintian/overrides/mern-tools
f runtime $libdir/libtapclient.so.1
f runtime share/doc/libtapclient1/changelog.Debian.gz
f runtime share/doc/libtapclient1/copyright
f runtime share/lintian/overrides/libtapclient1
f development include/tapclient.h
f development $libdir/libtapclient.a
l development $libdir/libtapclient.so
f development $libdir/pkgconfig/tapclient.pc
f development $libdir/cmake/tapclient/tapclientConfig.cmake
f development $libdir/cmake/tapclient/tapclientConfigVersion.cmake
f development $libdir/cmake/tapclient/tapclientTargets.cmake
f development $libdir/cmake/tapclient/tapclientTargets-$config.cmake
f development share/man/man3/tapclient.3.gz
f development share/doc/libtapclient-dev/changelog.Debian.gz
f development share/doc/libtapclient-dev/copyright
f development share/lintian/overrides/libtapclient-dev
EOF
)
# What a tree holds, in the manifest's terms: "TYPE PATH" lines, sorted.
listing() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) -printf '%y %P\n' | LC_ALL=C sort); }
expected() { awk -v component="$1" '$2 == component || component == "" { print $1, $3 }' | LC_ALL=C sort; }

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
want=$(grep -Ev ' share/(doc|lintian)/' <<<"$manifest" | expected "")
have=$(listing "$root")
[ "$have" = "$want" ] || fail "the installed tree differs from the manifest: $(diff <(echo "$want") <(echo "$have"))"
for component in $(awk '{ print $2 }' <<<"$manifest" | sort -u); do
  DESTDIR="$stage/$component" cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null \
    || fail "cmake --install --component $component failed"
  want=$(expected "$component" <<<"$manifest")
  have=$(listing "$stage/$component$prefix")
  [ "$have" = "$want" ] || fail "component $component differs from the manifest: $(diff <(echo "$want") <(echo "$have"))"
done

for page in man1/bindtab.1.gz man1/tapline.1.gz man1/tapdump.1.gz man3/tapclient.3.gz; do
  warnings=$(zcat "$root/share/man/$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
done

out=$(printf '{\n\t"yank"\n}\n' | "$root/bin/bindtab") || fail "installed bindtab failed"
[ "$out" = "$(printf '{\n\t(data_obj *) &commands[211],\t/* C-@ */\n}')" ] || fail "installed bindtab wrote: $out"

"$root/bin/tapdump" --help >/dev/null || fail "installed tapdump --help failed"
"$root/bin/tapline" x sh -c 'echo hi; exit 5' </dev/null >"$stage/stream"
status=$?
lines=$("$root/bin/tapdump" <"$stage/stream") || fail "installed tapdump rejected the stream: $lines"
[ "$status" -eq 5 ] || fail "installed tapline ended with $status, not 5"
echo "$lines" | grep -q '^output sender=[0-9-]* count=3 "hi\\n"$' || fail "installed tapdump printed: $lines"
echo "$lines" | grep -q '^exit sender=[0-9-]* status=5$' || fail "installed tapdump printed: $lines"

lib="$root/$libdir"
soname=$(readelf -d "$lib/libtapclient.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libtapclient.so.1 ] || fail "libtapclient.so.1 has SONAME '$soname'"
[ "$(readlink -f "$lib/libtapclient.so")" = "$(readlink -f "$lib/libtapclient.so.1")" ] \
  || fail "libtapclient.so does not lead to libtapclient.so.1"

# pkg-config reads only the staged tree, whose .pc must name the prefix it was installed under:
# the sysroot maps that prefix into the stage.
library_flags "$lib/pkgconfig" "$stage"

echo '#include <tapclient.h>' | "$cc" "${strict[@]}" "${cflags[@]}" -fsyntax-only -x c - \
  || fail "tapclient.h, found with pkg-config as ${cflags[*]}, is not clean C99 on its own"
printf '#include <tapclient.h>\nint main() { tap_reader_free(tap_reader_new()); }\n' \
  | "$cxx" -Wall -Wextra -Werror "${sanitizer[@]}" "${cflags[@]}" -x c++ - -o "$stage/from_cxx" "${shared_libs[@]}" \
  || fail "a C++ program cannot use tapclient.h"

source="$here/install/editor_loop.c"
"$cc" "${strict[@]}" "${sanitizer[@]}" "${cflags[@]}" -o "$stage/loop_shared" "$source" "${shared_libs[@]}" \
  || fail "editor_loop.c does not build against the shared library"
"$cc" "${strict[@]}" "${sanitizer[@]}" "${cflags[@]}" -o "$stage/loop_static" "$source" "${static_libs[@]}" \
  || fail "editor_loop.c does not build against the static library"
readelf -d "$stage/loop_shared" | grep -q 'NEEDED.*\[libtapclient\.so\.1\]' \
  || fail "the shared build does not load libtapclient.so.1"
! readelf -d "$stage/loop_static" | grep -q 'NEEDED.*libtapclient' \
  || fail "the static build loads libtapclient"

LD_LIBRARY_PATH="$lib" "$stage/loop_shared" "$root/bin/tapline" || fail "editor_loop, shared, found mismatches"
"$stage/loop_static" "$root/bin/tapline" || fail "editor_loop, static, found mismatches"

consumer="$stage/consumer"
cmake -S "$here/install" -B "$consumer" -DCMAKE_PREFIX_PATH="$root" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="${sanitizer[*]}" >"$stage/consumer.log" 2>&1 \
  && cmake --build "$consumer" >>"$stage/consumer.log" 2>&1 \
  || fail "find_package(tapclient) does not build editor_loop: $(cat "$stage/consumer.log")"
"$consumer/editor_loop" "$root/bin/tapline" || fail "editor_loop, built by CMake, found mismatches"
echo "install_test: installed tree, man pages, programs and library are sound"
