#!/bin/sh
# A device-style build from the source tree: configured without GoogleTest
# (the tests are skipped, said once), static dispatch, the library alone;
# installed, then consumed as fully static executables through the README's
# pkg-config command line and through the CMake package (with Highway's
# package hidden: such a build needs none), each giving the reference's line
# and nothing else, with no dynamic section at all.
# usage: run_static_dispatch.sh SOURCE_DIR CMAKE GENERATOR CC CXX README REFERENCE
set -eu
source_dir=$1
cmake=$2
generator=$3
cc=$4
cxx=$5
readme=$6
reference=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
want=$("$reference")

"$cmake" -S "$source_dir" -B "$work/build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" -DTAVIRO_HDR_STATIC_DISPATCH=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DTAVIRO_HDR_BUILD_TOOLS=OFF \
  -DTAVIRO_HDR_BUILD_BENCHMARKS=OFF -DTAVIRO_HDR_BUILD_PYTHON=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
said=$(grep -c 'GoogleTest not found (Debian: libgtest-dev): tests skipped' "$work/configure.log" || true)
[ "$said" -eq 1 ] || { echo "the skipped tests were said $said times:"; cat "$work/configure.log"; exit 1; }
[ ! -e "$work/build/tests" ] || { echo "tests configured without GoogleTest"; exit 1; }
"$cmake" --build "$work/build" -j 8 >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; exit 1; }
"$cmake" --install "$work/build" --prefix "$work/prefix" >"$work/install.log"
libdir=$(dirname "$(find "$work/prefix" -name 'libtaviro_hdr_lib.a' | head -n 1)")

# check NAME PROGRAM: fully static, the reference's line, nothing on stderr.
check() {
  if readelf -d "$2" 2>/dev/null | grep -q NEEDED || readelf -l "$2" | grep -q INTERP; then
    echo "$1 is not fully static:"; readelf -d "$2"; exit 1
  fi
  got=$("$2" 2>"$work/stderr") || { echo "$1: failed"; cat "$work/stderr"; exit 1; }
  if [ -s "$work/stderr" ]; then echo "$1 printed on stderr:"; cat "$work/stderr"; exit 1; fi
  if [ "$got" != "$want" ]; then echo "$1: '$got', the record API gives '$want'"; exit 1; fi
}

recipe=$(grep '^cc -static -o app app.c ' "$readme") || { echo "the README has no fully static recipe"; exit 1; }
[ "$(echo "$recipe" | wc -l)" -eq 1 ] || { echo "the README has several fully static recipes"; exit 1; }
cp "$source_dir/tests/consumer/main.c" "$work/app.c"
cp "$source_dir/tests/consumer/frames.h" "$work/frames.h"
# Only this build's .pc files are visible: a static-dispatch archive needs no other.
(cd "$work" && export PKG_CONFIG_LIBDIR="$libdir/pkgconfig" && eval \
  "\"\$cc\" -std=c99 -pedantic-errors -Wall -Wextra -Werror -static -o app app.c ${recipe#cc -static -o app app.c }")
check "pkg-config fully static ($cc)" "$work/app"

"$cmake" -S "$source_dir/tests/consumer" -B "$work/consumer" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_DISABLE_FIND_PACKAGE_hwy=ON \
  -DCONSUMER_FULLY_STATIC=ON -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; exit 1; }
"$cmake" --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; exit 1; }
check "CMake fully static C99" "$work/consumer/consumer"
check "CMake fully static C++17" "$work/consumer/consumer_cxx"
echo "configured without GoogleTest; static dispatch consumed fully static: $want"
