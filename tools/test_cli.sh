#!/bin/sh
# The command line end to end: help texts, several inputs at once, odd sizes,
# and every error case with its message, exit code and no output left.
# usage: test_cli.sh TOOL WORK_DIR [EMULATOR]
set -u
tool=$1
work=$2
emulator=${3:-}
rm -rf "$work"
mkdir -p "$work"
failures=0
run() { $emulator "$tool" "$@"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect CODE TEXT OUTPUT -- ARGS: exit code CODE, TEXT on stderr, and the
# file OUTPUT absent afterwards (or "-" for none to check).
expect() {
  code=$1 text=$2 output=$3
  shift 4
  run "$@" >"$work/out.txt" 2>"$work/err.txt"
  got=$?
  [ "$got" -eq "$code" ] || fail "$*: exit $got, expected $code"
  grep -q -- "$text" "$work/err.txt" || fail "$*: stderr lacks '$text': $(cat "$work/err.txt")"
  [ "$(wc -l <"$work/err.txt")" -eq 1 ] || fail "$*: expected one line on stderr: $(cat "$work/err.txt")"
  if [ "$output" != "-" ] && [ -e "$output" ]; then fail "$*: left $output behind"; fi
  if ls -a "$work" | grep -q '^\..*\.[A-Za-z0-9]\{6\}$'; then fail "$*: left a temporary file"; fi
}

# Inputs: the demo's own frames, small.
run demo "$work/d" --size 256x144 >/dev/null 2>&1 || fail "demo"
png="$work/d/frame1.png"
nv1="$work/d/frame1.nv21"
nv2="$work/d/frame2.nv21"

# Help: the tool and each command, on stdout, status 0.
for cmd in "" single fuse demo; do
  # shellcheck disable=SC2086
  run $cmd --help >"$work/help.txt" 2>&1 || fail "$cmd --help: non-zero exit"
  grep -q "^usage: taviro-hdr" "$work/help.txt" || fail "$cmd --help: no usage line"
done

# Several inputs into a folder, each under its own name; JPEG in and out.
run single "$png" "$work/d/frame1.jpg" || fail "single to jpg"
run single "$png" "$work/d/frame1.jpg" "$work/d/frame2.png" -o "$work/many" -j 2 || fail "single -o"
for f in frame1.png frame1.jpg frame2.png; do
  [ -s "$work/many/$f" ] || fail "single -o: no $f"
done

# A raw frame to a picture; a second scene size for the mismatch below.
run demo "$work/o" --size 260x148 >/dev/null 2>&1
run single --size 260x148 "$work/o/frame1.nv21" "$work/o/odd.png" || fail "single raw to png"

# fuse with its debug pictures.
run fuse "$nv1" "$nv2" "$work/fused.jpg" --size 256x144 --debug "$work/dbg" || fail "fuse --debug"
for f in mask-before-fill mask-after-fill motion-raw motion-corrected tone-curves fused-before-tonemap; do
  [ -s "$work/dbg/$f.png" ] || fail "fuse --debug: no $f.png"
done
[ -s "$work/fused.jpg" ] || fail "fuse: no output"

# A failed run leaves an existing output as it was.
echo keep >"$work/keep.png"
expect 1 "cannot open" - -- single "$work/missing.png" "$work/keep.png"
[ "$(cat "$work/keep.png")" = keep ] || fail "a failed run changed an existing output"

# Errors: message, exit code, no output file.
expect 2 "unknown option --bogus" "$work/x.png" -- single "$png" "$work/x.png" --bogus
expect 2 "unknown command" - -- frobnicate
expect 1 "cannot open" "$work/x.png" -- single "$work/missing.png" "$work/x.png"
expect 1 "55296 bytes, but a 256x146 420 frame has 56064" "$work/x.nv21" -- single --size 256x146 "$nv1" "$work/x.nv21"
expect 1 "needs --size" "$work/x.nv21" -- single "$nv1" "$work/x.nv21"
expect 2 "expected WIDTHxHEIGHT" "$work/x.png" -- single --size 12 "$nv1" "$work/x.png"
head -c 96 /dev/zero >"$work/tiny.nv21"
expect 1 "too small" "$work/x.nv21" -- single --size 8x8 "$work/tiny.nv21" "$work/x.nv21"
expect 1 "is 256x144 but" "$work/x.png" -- fuse "$png" "$work/o/frame1.png" "$work/x.png"
expect 1 "too small" "$work/x.nv21" -- fuse "$work/tiny.nv21" "$work/tiny.nv21" "$work/x.nv21" --size 8x8
expect 1 "use at least" "$work/x.png" -- fuse "$nv1" "$nv2" "$work/x.png" --size 256x144 --mv-divisor 9
expect 2 "expected auto or" "$work/x.png" -- fuse "$nv1" "$nv2" "$work/x.png" --size 256x144 --ratio 5
expect 2 "expected grid or robust" "$work/x.png" -- fuse "$nv1" "$nv2" "$work/x.png" --size 256x144 --motion fast
printf 'inverse 0 1 2\n' >"$work/bad.gamma"
# A file's content is a failed run (1), a word that names nothing a wrong
# command line (2).
expect 1 "bad.gamma:1: inverse has 3 values, needs 256" "$work/x.png" -- \
  fuse "$nv1" "$nv2" "$work/x.png" --size 256x144 --gamma "$work/bad.gamma"
expect 2 "neither srgb" "$work/x.png" -- fuse "$nv1" "$nv2" "$work/x.png" --size 256x144 --gamma nope
expect 2 "4:2:0 frames only" "$work/x.png" -- fuse "$nv1" "$nv2" "$work/x.png" --format 444
expect 1 "cannot create" - -- single "$png" "$work/no/such/dir/x.png"
expect 1 "unknown output type" "$work/x.bmp" -- single "$png" "$work/x.bmp"
expect 2 "needs a value" - -- single "$png" "$work/x.png" --size

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "command line ok"
