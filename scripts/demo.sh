#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and its
# command-line tool, runs `taviro-hdr demo` (a synthetic scene pair through
# both pipelines) into out/demo and prints where the pictures are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target taviro-hdr -j"$(nproc)"
"$build/tools/taviro-hdr" demo "$root/out/demo"
