#!/bin/sh
# usage: test_single_tool.sh TOOL WORK_DIR [EMULATOR]
set -eu
tool=$1
work=$2
emulator=${3:-}
mkdir -p "$work"
run() { $emulator "$tool" "$@"; }

for f in 0 1 2 3; do
  run --width 64 --height 48 --format "$f" --synthetic --output "$work/s$f.yuv" >/dev/null
  case $f in 0) c=1536 ;; 1) c=3072 ;; 2) c=3072 ;; 3) c=6144 ;; esac
  size=$(wc -c <"$work/s$f.yuv")
  [ "$size" -eq $((3072 + c)) ] || { echo "format $f: $size bytes"; exit 1; }
done

# Reading a frame back: processing the output again must work, and the PGM
# carries its header.
run --width 64 --height 48 --input "$work/s0.yuv" --output "$work/again.yuv" --pgm "$work/l.pgm" >/dev/null
head -c 2 "$work/l.pgm" | grep -q P5
cmp -s "$work/s0.yuv" "$work/again.yuv" && { echo "second pass changed nothing"; exit 1; }

# Refusals: odd width, short file, missing value.
for args in "--width 63 --height 48 --synthetic --output $work/x" \
            "--width 64 --height 49 --input $work/s0.yuv --output $work/x" \
            "--width 64 --height"; do
  set +e
  # shellcheck disable=SC2086
  run $args >/dev/null 2>&1
  status=$?
  set -e
  [ "$status" -ne 0 ] || { echo "accepted: $args"; exit 1; }
done
echo "tool ok"
