#!/bin/sh
# Installs the build into a scratch prefix, then builds and runs the C
# consumer against it four ways: CMake package and pkg-config, each with the
# shared and with the static library. The static programs must not need the
# shared library at run time.
# The pkg-config builds are the README's own command lines, taken from it.
# usage: run.sh BUILD_DIR CONSUMER_SOURCE_DIR CMAKE CC README
set -eu
build=$1
src=$2
cmake=$3
cc=$4
readme=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libtaviro_hdr_lib.so' | head -n 1)")
test -f "$prefix/include/taviro_hdr.h"
test -f "$libdir/libtaviro_hdr_lib.a"
test -f "$libdir/cmake/TaviroHdr/TaviroHdrConfigVersion.cmake"
test -f "$libdir/pkgconfig/taviro-hdr.pc"

for kind in shared static; do
  static=OFF
  [ "$kind" = static ] && static=ON
  "$cmake" -S "$src" -B "$work/cmake-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCONSUMER_STATIC=$static -DCMAKE_C_COMPILER="$cc" >"$work/cmake-$kind.log"
  "$cmake" --build "$work/cmake-$kind" >>"$work/cmake-$kind.log"
  LD_LIBRARY_PATH="$libdir" "$work/cmake-$kind/consumer"
done

export PKG_CONFIG_PATH="$libdir/pkgconfig"
grep '^cc -o app app.c ' "$readme" >"$work/recipes"
[ "$(wc -l <"$work/recipes")" -eq 2 ] || { echo "the README has no shared and static recipe"; exit 1; }
while read -r recipe; do
  kind=shared
  case $recipe in *taviro-hdr-static*) kind=static ;; esac
  eval "\"\$cc\" -o \"\$work/pc-$kind\" \"\$src/main.c\" ${recipe#cc -o app app.c }"
  # Run as built: the shared one finds the library through its rpath.
  "$work/pc-$kind"
done <"$work/recipes"

for exe in "$work/cmake-static/consumer" "$work/pc-static"; do
  if readelf -d "$exe" | grep -q 'libtaviro_hdr_lib'; then
    echo "$exe needs the shared library"; exit 1
  fi
done
# Nothing beyond the C API is visible in the static library either.
if nm -g --defined-only "$libdir/libtaviro_hdr_lib.a" | awk 'NF >= 3 { print $3 }' |
   grep -v -E '^(hdr[A-Z]|epsilonFilterSmooth$|curveNew$|curveNewTwoFrame$|scalematrix$|correctMvMatrix$|td1$|td2$|tz$)' |
   grep -q .; then
  echo "the static library exposes internal symbols:"
  nm -g --defined-only "$libdir/libtaviro_hdr_lib.a" | awk 'NF >= 3 { print $3 }' |
    grep -v -E '^(hdr[A-Z]|epsilonFilterSmooth$|curveNew$|curveNewTwoFrame$|scalematrix$|correctMvMatrix$|td1$|td2$|tz$)' | head
  exit 1
fi
echo "installed package consumed through CMake and pkg-config, shared and static"
