#!/bin/sh
# Turns the merged relocatable object of the library into the two members of
# the static archive, so that an application's own definitions of the
# library's exported names neither clash with the library nor reach it:
#  - CORE: all the code. Every exported function and table is renamed to a
#    local name, which all the library's own references now name; each
#    function gets back its exported name as a weak global alias, so an
#    application that defines the same name keeps its own and links cleanly.
#    The profiling clock (td1, td2, tz) stays one global object, since the
#    application reads what the library writes; it is weak, so that an
#    application of the integrator API alone, which never heard of those
#    names and whose calls never write them, may define its own.
#  - TABLES: the exported constant tables alone, each in its own section
#    (the objects are built with -fdata-sections). Nothing in CORE refers to
#    them, so this member is linked only when the application reads a table
#    it does not define itself.
# usage: split_static.sh OBJCOPY READELF MERGED CORE TABLES
set -eu
objcopy=$1
readelf=$2
merged=$3
core=$4
tables=$5
tmp=$core.tmp
trap 'rm -f "$tmp".*' EXIT

tables_list="curveNew curveNewTwoFrame scalematrix correctMvMatrix"
clock_list="td1 td2 tz"

# The C API stays global, everything else becomes local.
keep=""
for name in $tables_list $clock_list; do keep="$keep --keep-global-symbol=$name"; done
# shellcheck disable=SC2086
"$objcopy" -w "--keep-global-symbol=hdr[A-Z]*" --keep-global-symbol=epsilonFilterSmooth $keep \
  "$merged" "$tmp.api"

# Defined global symbols: value, F or O, section, name. The values come from
# the symbol table as they are, so that a Thumb function keeps its low bit.
"$readelf" -SW "$tmp.api" | sed -n 's/^ *\[ *\([0-9]*\)\] \([^ ]*\).*/\1 \2/p' >"$tmp.sections"
"$readelf" -sW "$tmp.api" | awk -v sections="$tmp.sections" '
  BEGIN { while ((getline line < sections) > 0) { split(line, f, " "); name[f[1]] = f[2] } }
  $5 == "GLOBAL" && $7 ~ /^[0-9]+$/ && ($4 == "FUNC" || $4 == "OBJECT") {
    print $2, ($4 == "FUNC" ? "F" : "O"), name[$7], $8
  }' >"$tmp.globals"

: >"$tmp.rename"
: >"$tmp.local"
: >"$tmp.alias"
sections=""
while read -r value kind section name; do
  case " $clock_list " in *" $name "*) continue ;; esac
  echo "$name $name.taviro_internal" >>"$tmp.rename"
  echo "$name.taviro_internal" >>"$tmp.local"
  case " $tables_list " in
    *" $name "*)
      [ "$section" != "${section%".$name"}" ] ||
        { echo "split_static.sh: table $name is not in a section of its own" >&2; exit 1; }
      sections="$sections -j $section"
      ;;
    *)
      [ "$kind" = F ] || { echo "split_static.sh: $name is exported but not a function" >&2; exit 1; }
      echo "--add-symbol=$name=$section:0x$value,global,weak,function" >>"$tmp.alias"
      ;;
  esac
done <"$tmp.globals"

for name in $tables_list; do
  grep -q " $name\$" "$tmp.globals" || { echo "split_static.sh: table $name not found" >&2; exit 1; }
done

"$objcopy" --redefine-syms="$tmp.rename" "$tmp.api" "$tmp.renamed"
"$objcopy" --localize-symbols="$tmp.local" "$tmp.renamed" "$tmp.local.o"
# shellcheck disable=SC2046
weak=""
for name in $clock_list; do weak="$weak --weaken-symbol=$name"; done
# shellcheck disable=SC2046,SC2086
"$objcopy" $(cat "$tmp.alias") $weak "$tmp.local.o" "$core"

keep_tables=""
for name in $tables_list; do keep_tables="$keep_tables --keep-global-symbol=$name"; done
# shellcheck disable=SC2086
"$objcopy" $sections -j .note.GNU-stack -w $keep_tables "$tmp.api" "$tables"
