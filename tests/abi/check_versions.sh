#!/bin/sh
# Every name the shared library exports carries a version node: the names of
# the first release (NAMES, one a line) TAVIRO_HDR_0.1, each of them still
# there, and every later name the node of a later release, so that a program
# built against a newer library is refused by an older one when it loads.
# usage: check_versions.sh READELF LIBRARY NAMES
set -eu
readelf=$1
lib=$2
names=$3
tmp=${TMPDIR:-/tmp}/taviro_versions.$$
trap 'rm -f "$tmp".*' EXIT
grep -v '^#' "$names" | sort -u >"$tmp.first"
"$readelf" --dyn-syms -W "$lib" |
  awk '$7 != "UND" && $7 != "ABS" && ($5 == "GLOBAL" || $5 == "WEAK") { print $8 }' |
  sort -u >"$tmp.exported"
status=0
while read -r symbol; do
  name=${symbol%%@*}
  version=${symbol#*@@}
  if [ "$name" = "$symbol" ] || [ "$version" = "$symbol" ]; then
    echo "$name has no version node"; status=1; continue
  fi
  if grep -qx "$name" "$tmp.first"; then
    [ "$version" = TAVIRO_HDR_0.1 ] || { echo "$name of the first release is under $version"; status=1; }
  else
    case $version in
      TAVIRO_HDR_0.1) echo "$name is new but under TAVIRO_HDR_0.1"; status=1 ;;
      TAVIRO_HDR_[0-9]*.[0-9]*) ;;
      *) echo "$name is under $version"; status=1 ;;
    esac
  fi
done <"$tmp.exported"
sed 's/@.*//' "$tmp.exported" | sort -u >"$tmp.names"
missing=$(comm -23 "$tmp.first" "$tmp.names")
if [ -n "$missing" ]; then echo "names of the first release no longer exported:"; echo "$missing"; status=1; fi
[ "$status" -eq 0 ] && echo "$(wc -l <"$tmp.exported") names versioned, $(wc -l <"$tmp.first") of them from the first release"
exit $status
