#!/usr/bin/env bash
# Builds the side-by-side harness (Release) and runs it; arguments go to the
# program (--quick for the CI run, --rounds N, --only SECTION). The table is
# written to BUILD_DIR/compare.md and printed.
# usage: bench/compare/run.sh [--build-dir DIR] [compare options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
if [[ "${1:-}" == "--build-dir" ]]; then
  build=$2
  shift 2
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIRO_HDR_WERROR=ON >/dev/null
targets=(taviro_compare)
# The command-line tool, when this tree has it, for the whole-process run.
if cmake --build "$build" --target help | grep -q '^taviro-hdr:'; then targets+=(taviro-hdr); fi
if ! cmake --build "$build" --target help | grep -q '^taviro_compare:'; then
  echo "compare: OpenCV (libopencv-dev) not found, harness not built"
  exit 0
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
tool=()
[[ -x "$build/tools/taviro-hdr" ]] && tool=(--tool "$build/tools/taviro-hdr")
exec "$build/bench/compare/compare" --out "$build/compare.md" "${tool[@]}" "$@"
