#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with Debian's clang under
# AddressSanitizer and UndefinedBehaviorSanitizer, replays each target's
# corpus (tests/fuzz/corpus/<target>/: seeds and every crash found so far),
# then fuzzes each target for a bounded time from a scratch copy of it.
#
#   tests/fuzz/run.sh [BUILD_DIR] [SECONDS]
#
# SECONDS (default 9) is the fuzzing time of a kernel target and of the
# tool's readers; the two entry points, about a hundred times slower per
# input, get twice as long. A target that was not built (the readers without
# libpng or TurboJPEG) is reported as skipped. A crash
# is kept in BUILD_DIR/artifacts; copy it into the target's corpus folder so
# that every later run replays it.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-9}
jobs=${JOBS:-$(nproc)}
cc=${CC_FUZZ:-clang-14}
cxx=${CXX_FUZZ:-clang++-14}

CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVIRO_HDR_WERROR=ON -DTAVIRO_HDR_SANITIZE=address,undefined -DTAVIRO_HDR_BUILD_FUZZERS=ON \
  -DTAVIRO_HDR_BUILD_TESTS=OFF -DTAVIRO_HDR_BUILD_BENCHMARKS=OFF -DTAVIRO_HDR_BUILD_TOOLS=OFF \
  -DTAVIRO_HDR_BUILD_PYTHON=OFF >/dev/null || exit 1
cmake --build "$build" -j"$jobs" --target fuzzers || exit 1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
mkdir -p "$build/artifacts"
failed=0
summary=()
for src in "$root"/tests/fuzz/*_fuzzer.cc; do
  name=$(basename "$src" .cc)
  bin="$build/tests/fuzz/$name"
  corpus="$root/tests/fuzz/corpus/$name"
  scratch="$build/corpus/$name"
  time=$seconds
  [[ $name == *_core_fuzzer ]] && time=$((2 * seconds))
  # Pictures and gamma files are longer than records: a whole gamma file
  # takes about 20 KB.
  max_len=600
  [[ $name == tool_readers_fuzzer ]] && max_len=32768
  echo "=== $name"
  if [[ ! -x $bin ]]; then
    summary+=("$(printf '%-36s %10s executions in %3ss  %s' "$name" 0 0 "skipped (not built)")")
    continue
  fi
  status=passed
  shopt -s nullglob
  inputs=("$corpus"/*)
  shopt -u nullglob
  # Replay: every input of the corpus once (stdout closed: the single-frame
  # pipeline prints its rejections there).
  if ((${#inputs[@]} > 0)) &&
    ! "$bin" -close_fd_mask=1 "${inputs[@]}" >"$build/$name.replay.log" 2>&1; then
    tail -n 40 "$build/$name.replay.log"
    status="FAILED (replay)"
  fi
  runs=0
  if [[ $status == passed ]]; then
    rm -rf "$scratch"
    mkdir -p "$scratch"
    if ! "$bin" -max_total_time="$time" -max_len="$max_len" -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "$scratch" "$corpus" \
      >"$build/$name.fuzz.log" 2>&1; then
      tail -n 40 "$build/$name.fuzz.log"
      status="FAILED (crash kept in $build/artifacts)"
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.fuzz.log" | tail -n 1)
  fi
  [[ $status == passed ]] || failed=$((failed + 1))
  summary+=("$(printf '%-36s %10s executions in %3ss  %s' "$name" "${runs:-0}" "$time" "$status")")
done
echo
echo "=== fuzz summary (replayed corpus, then fuzzed)"
printf '%s\n' "${summary[@]}"
exit $((failed > 0))
