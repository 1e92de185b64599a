#!/usr/bin/env bash
# Fusion quality on real radiance: builds the Python module and the tool in an
# existing build folder (configuring one if there is none), says which peers
# are missing, and prints the Markdown table (also OUTDIR/quality.md; per-pair
# figures in OUTDIR/pairs.csv, a contact sheet per scene in OUTDIR/sheet-*.png).
# Installs nothing.
# usage: bench/quality/run.sh [OUTDIR] [--build-dir DIR] [--scenes a,b,...] [--quick] [--seed N]
#        [--motion grid|robust]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
out=
args=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --scenes|--seed|--motion) args+=("$1" "$2"); shift 2 ;;
    --quick) args+=("$1"); shift ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "quality: unknown option $1" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
out=${out:-$build/quality}

maps=/usr/share/blender/datafiles/studiolights/world
if [[ ! -f $maps/city.exr ]]; then
  echo "quality: the radiance maps are missing (Debian: blender-data)" >&2
  exit 1
fi

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIRO_HDR_BUILD_PYTHON=ON >/dev/null
elif ! cmake --build "$build" --target help | grep -q '^taviro_hdr_python:'; then
  # An existing folder configured without the module: ask for it, keep the rest.
  cmake -S "$root" -B "$build" -DTAVIRO_HDR_BUILD_PYTHON=ON >/dev/null
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ $type == Release ]] || echo "quality: $build is a '$type' build; the times are not those of a release" >&2
targets=(taviro_hdr_python)
if cmake --build "$build" --target help | grep -q '^taviro-hdr:'; then targets+=(taviro-hdr); fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
python=${python:-python3}
if ! "$python" -c 'import cv2, numpy' 2>/dev/null; then
  echo "quality: $python cannot import cv2 and numpy, needed for the EXR maps (Debian: python3-opencv)" >&2
  exit 1
fi
for peer in align_image_stack:hugin-tools enfuse:enfuse; do
  command -v "${peer%%:*}" >/dev/null ||
    echo "quality: ${peer%%:*} not installed (Debian: ${peer#*:}): align_image_stack + enfuse skipped" >&2
done
tool=()
[[ -x $build/tools/taviro-hdr ]] && tool=(--tool "$build/tools/taviro-hdr")
PYTHONPATH=$build/python${PYTHONPATH:+:$PYTHONPATH} PYTHONDONTWRITEBYTECODE=1 \
  exec "$python" "$root/bench/quality/quality.py" --out "$out" "${tool[@]}" "${args[@]}"
