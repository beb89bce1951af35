# shellcheck shell=bash
# shellcheck disable=SC2034 # the variables are set for the scripts that source this file
# Sourced by the install tests once they have set build, the tree under test: a stage removed
# on exit, fail, cache, the tree's compilers, and the flags of a C program built on an
# installed tapclient.
test_name=$(basename "$0" .sh)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "$test_name: $*" >&2; exit 1; }
# A value of a tree's CMake cache: cache NAME [TREE], the tree under test by default.
cache() { sed -n "s/^$1:[A-Z]*=//p" "${2:-$build}/CMakeCache.txt"; }

sanitize=$(cache MERN_SANITIZE)
cc=$(cache CMAKE_C_COMPILER)
cxx=$(cache CMAKE_CXX_COMPILER)
strict=(-std=c99 -pedantic -Wall -Wextra -Werror)
sanitizer=()
[ -z "$sanitize" ] || sanitizer=(-fsanitize="$sanitize")

# Sets cflags, shared_libs and static_libs from pkg-config, which reads only the .pc files in
# PC_DIR, and maps the prefix they name into SYSROOT when one is given:
# library_flags PC_DIR [SYSROOT]
library_flags() {
  local flags
  export PKG_CONFIG_LIBDIR="$1"
  unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
  [ -z "${2:-}" ] || export PKG_CONFIG_SYSROOT_DIR="$2"
  flags=$(pkg-config --cflags tapclient) || fail "pkg-config knows no tapclient in $1"
  read -ra cflags <<<"$flags"
  read -ra shared_libs <<<"$(pkg-config --libs tapclient)"
  read -ra static_libs <<<"$(pkg-config --static --libs tapclient | sed 's/-ltapclient\b/-l:libtapclient.a/')"
}
