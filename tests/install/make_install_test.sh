#!/usr/bin/env bash
# `make install PREFIX=P` on a scratch build of this tree, then the README's C example, taken
# from README.md, built against what was installed (shared and static) and run with no tapline
# path while caught signals keep cutting its poll short. It must print "hello\n[exit 3]\n" and
# end with 3, which only P/bin/tapline can give it: the scratch tree is installed for another
# prefix first, which is then removed, so a tree not configured again for P starts nothing.
# A DESTDIR install must keep P as the library's tapline.
# Usage: make_install_test.sh SOURCE_DIR BUILD_DIR
set -u
source_dir=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/install/common.sh
source "$here/common.sh"

scratch="$stage/build"
prefix="$stage/p"
tapline="$prefix/bin/tapline"
# Seconds for one run of the example, far beyond its need on a loaded machine; scaled as the
# suites' deadlines are.
deadline=$((120 * ${MERN_TEST_TIME_SCALE:-1}))

# The scratch tree is built like this one, without its tests. The make that runs ctest must
# not hand its jobserver on to this one.
install_for() {
  local target_prefix=$1
  shift
  env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS make -C "$source_dir" install BUILD="$scratch" \
    PREFIX="$target_prefix" "$@" CMAKE_FLAGS="-DBUILD_TESTING=OFF -DCMAKE_C_COMPILER=$cc \
-DCMAKE_CXX_COMPILER=$cxx -DMERN_SANITIZE=$sanitize" >"$stage/make.log" 2>&1 \
    || fail "make install PREFIX=$target_prefix $* failed: $(tail -n 40 "$stage/make.log")"
}

install_for "$stage/first"
rm -rf "$stage/first"
install_for "$prefix"
lib="$prefix/$(cache CMAKE_INSTALL_LIBDIR "$scratch")"
for library in "$lib/libtapclient.so.1" "$lib/libtapclient.a"; do
  grep -q -a -F "$tapline" "$library" || fail "$library does not start $tapline"
done
install_for "$prefix" DESTDIR="$stage/dest"
grep -q -a -F "$tapline" "$stage/dest$lib/libtapclient.so.1" \
  || fail "installed under DESTDIR, the library does not start $tapline"

example="$stage/readme_example.c"
awk '/^```c$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$source_dir/README.md" >"$example"
[ -s "$example" ] || fail "README.md has no C example"

# Built as the README says, with pkg-config, from the prefix installed into.
library_flags "$lib/pkgconfig"
"$cc" "${strict[@]}" "${sanitizer[@]}" "${cflags[@]}" -Dmain=readme_main -Dpoll=readme_poll \
  -c "$example" -o "$stage/example.o" || fail "the README's example does not build"

printf 'hello\n[exit 3]\n' >"$stage/expected"
for linkage in shared static; do
  if [ "$linkage" = shared ]; then libs=("${shared_libs[@]}"); else libs=("${static_libs[@]}"); fi
  program="$stage/example_$linkage"
  "$cc" "${strict[@]}" "${sanitizer[@]}" -o "$program" "$here/readme_driver.c" "$stage/example.o" \
    "${libs[@]}" || fail "the README's example does not link against the $linkage library"
  LD_LIBRARY_PATH="$lib" timeout "$deadline" "$program" >"$stage/out" 2>"$stage/err"
  status=$?
  [ "$status" -eq 3 ] || fail "the README's example ($linkage) ended with $status, not 3: $(cat "$stage/err")"
  cmp -s "$stage/out" "$stage/expected" \
    || fail "the README's example ($linkage) printed: $(od -c "$stage/out")"
done
echo "make_install_test: make install PREFIX gives a library that starts PREFIX/bin/tapline, and the README's example runs on it"
