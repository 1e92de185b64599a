#!/bin/sh
# Configures, builds and runs the add_subdirectory consumer in a scratch
# directory: the parent's empty build type must stay empty and both
# libraries must link and run, with no kernel helper defined twice.
# usage: run_subproject.sh LIBRARY_SOURCE_DIR CMAKE GENERATOR CC CXX
set -eu
source_dir=$1
cmake=$2
generator=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" -S "$source_dir/tests/consumer/subproject" -B "$work" -G "$generator" \
  -DTAVIRO_HDR_SOURCE_DIR="$source_dir" -DCMAKE_C_COMPILER="$4" -DCMAKE_CXX_COMPILER="$5" \
  >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work" -j 4 --target consumer_shared consumer_static >"$work/build.log" ||
  { tail -n 40 "$work/build.log"; exit 1; }
"$work/consumer_shared"
"$work/consumer_static"
# The empty build type compiles without optimisation: every helper is out of
# line here, so a name two kernel files both define shows.
find "$work/taviro_hdr/CMakeFiles" -name '*.o' -path '*/hdr_*.dir/*' | xargs sh "$source_dir/tests/abi/check_one_definition.sh" nm
echo "add_subdirectory consumer built with an empty build type, shared and static"
