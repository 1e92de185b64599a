#!/usr/bin/env bash
# Sets up, builds and runs every test natively (Release, warnings as errors).
# usage: scripts/test.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
jobs=$(nproc)

"$root/scripts/deps.sh"
# The Python module is required here, so that a machine without it fails the
# configuration instead of silently skipping its tests.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIRO_HDR_WERROR=ON \
  -DTAVIRO_HDR_BUILD_PYTHON=ON
cmake --build "$build" -j"$jobs"
if ! ctest --test-dir "$build" -N -L python | grep -q 'Total Tests: [1-9]'; then
  echo "test.sh: the Python test suite is not registered in $build" >&2
  exit 1
fi
ctest --test-dir "$build" -j"$jobs" --output-on-failure
