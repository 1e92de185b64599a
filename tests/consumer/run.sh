#!/bin/sh
# Installs the build into a scratch prefix, then builds and runs the C
# consumer against it four ways: CMake package and pkg-config, each with the
# shared and with the static library. The static programs must not need the
# shared library at run time.
# usage: run.sh BUILD_DIR CONSUMER_SOURCE_DIR CMAKE CC
set -eu
build=$1
src=$2
cmake=$3
cc=$4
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
# shellcheck disable=SC2046
"$cc" -o "$work/pc-shared" "$src/main.c" $(pkg-config --cflags --libs taviro-hdr)
LD_LIBRARY_PATH="$libdir" "$work/pc-shared"
# shellcheck disable=SC2046
"$cc" -o "$work/pc-static" "$src/main.c" $(pkg-config --cflags taviro-hdr) \
  "$libdir/libtaviro_hdr_lib.a" $(pkg-config --static --libs-only-other --libs-only-l taviro-hdr | sed 's/-ltaviro_hdr_lib//')
"$work/pc-static"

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
