#!/bin/sh
# Installs the build into a scratch prefix and consumes it as applications
# would, each program's output compared with the in-tree reference (the
# record API on the same frames) and nothing else printed:
#  - the CMake package: shared and static, the consumer as strict C99 and as
#    strict C++17, with gcc/g++ and with clang/clang++ (those installed);
#  - the shared library without Highway's development files: the package
#    with Highway's CMake package hidden, pkg-config with only our .pc files
#    (no -DHWY_SHARED_DEFINE either); the static component is then refused
#    with its reason (dynamic dispatch only);
#  - pkg-config: the README's own shared and static command lines, taken
#    from it, with both C compilers and the strict C99 flags;
#  - the installed tool, run from the prefix with no library path set;
#  - static programs that need no shared library, and an archive that shows
#    nothing beyond the C API.
# usage: run.sh BUILD_DIR CONSUMER_SOURCE_DIR CMAKE CC README REFERENCE STATIC_DISPATCH
set -eu
build=$1
src=$2
cmake=$3
cc=$4
readme=$5
reference=$6
static_dispatch=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
strict_c="-std=c99 -pedantic-errors -Wall -Wextra -Werror -Wshadow -Wconversion -Wsign-conversion -Wstrict-prototypes"

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libtaviro_hdr_lib.so' | head -n 1)")
test -f "$prefix/include/taviro_hdr.h"
test -f "$prefix/include/taviro_hdr_api.h"
test -f "$libdir/libtaviro_hdr_lib.a"
test -f "$libdir/cmake/TaviroHdr/TaviroHdrConfigVersion.cmake"
test -f "$libdir/pkgconfig/taviro-hdr.pc"
want=$("$reference")

# check NAME PROGRAM: the reference's line on stdout, nothing on stderr.
check() {
  got=$("$2" 2>"$work/stderr") || { echo "$1: failed"; cat "$work/stderr"; exit 1; }
  if [ -s "$work/stderr" ]; then echo "$1 printed on stderr:"; cat "$work/stderr"; exit 1; fi
  if [ "$got" != "$want" ]; then echo "$1: '$got', the record API gives '$want'"; exit 1; fi
}

compilers=""
for pair in "gcc g++" "clang clang++"; do
  set -- $pair
  if command -v "$1" >/dev/null && command -v "$2" >/dev/null; then compilers="$compilers $1:$2"; fi
done

for pair in $compilers; do
  c=${pair%%:*}
  cxx=${pair#*:}
  for kind in shared static; do
    static=OFF
    [ "$kind" = static ] && static=ON
    dir=$work/cmake-$c-$kind
    "$cmake" -S "$src" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DCONSUMER_STATIC=$static \
      -DCMAKE_C_COMPILER="$c" -DCMAKE_CXX_COMPILER="$cxx" >"$dir.log" 2>&1 ||
      { cat "$dir.log"; exit 1; }
    "$cmake" --build "$dir" >>"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
    check "CMake $kind C99 ($c)" "$dir/consumer"
    check "CMake $kind C++17 ($cxx)" "$dir/consumer_cxx"
  done
done

# Shared consumers need nothing of Highway.
dir=$work/cmake-no-hwy
"$cmake" -S "$src" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_DISABLE_FIND_PACKAGE_hwy=ON \
  -DCMAKE_C_COMPILER="$cc" >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
"$cmake" --build "$dir" --target consumer >>"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
check "CMake shared without Highway's package" "$dir/consumer"
if [ "$static_dispatch" != ON ]; then
  if "$cmake" -S "$src" -B "$work/cmake-no-hwy-static" -DCMAKE_PREFIX_PATH="$prefix" \
       -DCMAKE_DISABLE_FIND_PACKAGE_hwy=ON -DCONSUMER_STATIC=ON >"$work/no-hwy-static.log" 2>&1; then
    echo "the static component was found without Highway's package"; exit 1
  fi
  tr -s ' \n' '  ' <"$work/no-hwy-static.log" | grep -q "needs Highway's CMake package" ||
    { echo "the static component was refused without its reason:"; cat "$work/no-hwy-static.log"; exit 1; }
fi
flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --cflags --libs taviro-hdr) ||
  { echo "pkg-config taviro-hdr needs more than its own .pc file"; exit 1; }
static_flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --static --cflags --libs taviro-hdr)
case "$flags $static_flags" in
  *HWY*|*hwy*|*stdc++*) echo "pkg-config taviro-hdr names Highway or the C++ runtime: $flags"; exit 1 ;;
esac

export PKG_CONFIG_PATH="$libdir/pkgconfig"
grep '^cc -o app app.c ' "$readme" >"$work/recipes"
[ "$(wc -l <"$work/recipes")" -eq 2 ] || { echo "the README has no shared and static recipe"; exit 1; }
cp "$src/main.c" "$work/app.c"
cp "$src/frames.h" "$work/frames.h"
for c in $compilers; do
  c=${c%%:*}
  while read -r recipe; do
    kind=shared
    case $recipe in *taviro-hdr-static*) kind=static ;; esac
    (cd "$work" && eval "\"\$c\" $strict_c -o \"pc-$kind-$c\" app.c ${recipe#cc -o app app.c }")
    # Run as built: the shared one finds the library through its rpath.
    check "pkg-config $kind ($c)" "$work/pc-$kind-$c"
  done <"$work/recipes"
done

for exe in "$work"/cmake-*-static/consumer "$work"/pc-static-*; do
  if readelf -d "$exe" | grep -q 'libtaviro_hdr_lib'; then
    echo "$exe needs the shared library"; exit 1
  fi
done

# The installed tool runs from the prefix, with no library path set.
if [ -x "$prefix/bin/taviro-hdr" ]; then
  readelf -d "$prefix/bin/taviro-hdr" | grep -E 'RUNPATH|RPATH' | grep -q '\$ORIGIN/' ||
    { echo "the installed tool has no \$ORIGIN run path"; exit 1; }
  env -u LD_LIBRARY_PATH "$prefix/bin/taviro-hdr" --help >/dev/null ||
    { echo "the installed tool does not run from $prefix"; exit 1; }
fi

# Nothing beyond the C API is visible in the static library either.
exported='^(hdr[A-Z]|epsilonFilterSmooth$|curveNew$|curveNewTwoFrame$|scalematrix$|correctMvMatrix$|td1$|td2$|tz$)'
if nm -g --defined-only "$libdir/libtaviro_hdr_lib.a" | awk 'NF >= 3 { print $3 }' |
   grep -v -E "$exported" | grep -q .; then
  echo "the static library exposes internal symbols:"
  nm -g --defined-only "$libdir/libtaviro_hdr_lib.a" | awk 'NF >= 3 { print $3 }' |
    grep -v -E "$exported" | head
  exit 1
fi
echo "installed package consumed through CMake and pkg-config, shared and static, C99 and C++17 ($compilers): $want"
