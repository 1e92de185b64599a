#!/bin/sh
# The library's own code never names its exported functions or tables: each
# exported name is a wrapper (or a copy of a table) that nothing inside
# calls or reads, so an application that defines one of these names can
# never change what the library does. Only the profiling clock (td1, td2,
# tz), which the application reads, is shared. A relocation against one of
# these names in any of the library's objects is such a reference.
# usage: check_no_own_exports.sh READELF OBJECT...
set -eu
readelf=$1
shift
status=0
for object in "$@"; do
  # Debug information names the tables it describes; only code and data count.
  found=$("$readelf" -rW "$object" |
    awk '/^Relocation section/ { debug = ($3 ~ /debug/) } !debug && NF >= 5 { print $5 }' |
    grep -E '^(hdr[A-Z][A-Za-z0-9]*|epsilonFilterSmooth|curveNew|curveNewTwoFrame|scalematrix|correctMvMatrix)$' |
    sort -u || true)
  if [ -n "$found" ]; then
    echo "$(basename "$object") refers to exported names:"
    echo "$found" | sed 's/^/  /'
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$# objects refer to no exported name"
exit $status
