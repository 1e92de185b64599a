#!/bin/sh
# No kernel helper is defined in two of the library's objects: functions in
# the per-target namespaces (hdr::N_AVX2::, hdr::N_SCALAR::, ...) belong to
# one .cc each, so a name defined in two objects is two different bodies
# under one name, and where the compiler does not inline them (-O0 keeps
# them out of line) the linker runs either body for both callers. Check an
# unoptimised build: an optimised one inlines the helpers and hides a clash.
# usage: check_one_definition.sh NM OBJECT...
set -eu
nm=$1
shift
clashes=$(for object in "$@"; do
    "$nm" --defined-only "$object" | awk -v o="$(basename "$object")" '$2 == "T" || $2 == "W" { print $3, o }'
  done | sort -u | awk '$1 ~ /^_ZN3hdr[0-9]*N_/ { n[$1]++; f[$1] = f[$1] " " $2 }
    END { for (s in n) if (n[s] > 1) print s ":" f[s] }')
if [ -n "$clashes" ]; then
  echo "kernel helpers defined in more than one object:"
  echo "$clashes" | c++filt | sed 's/^/  /'
  exit 1
fi
echo "$# objects, each kernel helper defined once"
