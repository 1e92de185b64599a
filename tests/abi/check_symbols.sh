#!/bin/sh
# The shared library exports exactly the names that the public header
# declares with HDR_API: nothing by accident, nothing declared and missing.
# usage: check_symbols.sh INCLUDE_DIR NM LIBRARY
set -eu
include_dir=$1
nm=$2
lib=$3
tmp=${TMPDIR:-/tmp}/taviro_symbols.$$
trap 'rm -f "$tmp".*' EXIT

find "$include_dir" -name '*.h' -exec cat {} + |
  grep 'HDR_API' | grep -v '#' |
  sed -e 's/(.*//' -e 's/\[.*//' -e 's/;.*//' |
  awk '{ name = $NF; sub(/^\*+/, "", name); print name }' | sort -u >"$tmp.declared"

# The version nodes themselves are absolute symbols ("A"), not names.
"$nm" -D --defined-only "$lib" | awk 'NF >= 3 && $2 != "A" { print $3 }' | sed 's/@.*//' |
  sort -u >"$tmp.exported"

status=0
missing=$(comm -23 "$tmp.declared" "$tmp.exported")
extra=$(comm -13 "$tmp.declared" "$tmp.exported")
if [ -n "$missing" ]; then
  echo "declared in the header but not exported:"; echo "$missing" | sed 's/^/  /'; status=1
fi
if [ -n "$extra" ]; then
  echo "exported but not declared in the header:"; echo "$extra" | sed 's/^/  /'; status=1
fi
count=$(wc -l <"$tmp.declared")
if [ "$count" -eq 0 ]; then
  echo "no HDR_API declarations found under $include_dir"; status=1
fi
[ "$status" -eq 0 ] && echo "$count exported names match the header"
exit $status
