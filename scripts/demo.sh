#!/usr/bin/env bash
# The main job: builds the library and its command-line tool, then tone-maps
# a synthetic 1920x1080 4:2:0 frame into out/hdr.yuv (and out/hdr.pgm to view).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target taviro-hdr-single -j"$(nproc)"
mkdir -p "$root/out"
"$build/tools/taviro-hdr-single" --width 1920 --height 1080 --format 0 --synthetic \
  --output "$root/out/hdr.yuv" --pgm "$root/out/hdr.pgm"
