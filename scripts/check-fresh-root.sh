#!/usr/bin/env bash
# Runs the README's two commands, scripts/demo.sh then scripts/test.sh, on
# a fresh minimal Debian 12 root, so that a dependency missing from
# scripts/deps.sh shows before it lands. Needs root; installs debootstrap
# when missing. The checkout's files (tracked and untracked, not ignored)
# are copied to /src in the root; /proc, /sys and /dev are mounted there
# for the run and unmounted on the way out, whatever happens.
#
#   scripts/check-fresh-root.sh [--keep] [--base DIR] [WORK_DIR]
#
# WORK_DIR (default: a new folder under /var/tmp) gets root/ and the logs
# demo.log and test.log. --base DIR keeps a pristine debootstrap in DIR and
# copies it for each run (debootstrap itself takes a minute or two); --keep
# leaves WORK_DIR in place afterwards.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
keep=0
base=""
work=""
while (($#)); do
  case $1 in
    --keep) keep=1 ;;
    --base) base=$2; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) work=$1 ;;
  esac
  shift
done
if [[ $(id -u) -ne 0 ]]; then
  echo "check-fresh-root: needs root (debootstrap, mount, chroot)" >&2
  exit 2
fi
if ! command -v debootstrap >/dev/null; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi
[[ -n $work ]] || work=$(mktemp -d /var/tmp/taviro-fresh-root.XXXXXX)
mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true
  done
  mounted=()
  # Removed only when nothing is mounted below it any more.
  if ((keep == 0)) && ! grep -q " $work/" /proc/mounts; then
    rm -rf "$work"
  elif ((keep == 0)); then
    echo "check-fresh-root: $work still has mounts; left in place" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

debootstrap_into() {
  local t0=$SECONDS
  echo "check-fresh-root: debootstrap --variant=minbase bookworm $1"
  if ! debootstrap --variant=minbase bookworm "$1" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log"
    echo "check-fresh-root: debootstrap failed" >&2
    exit 1
  fi
  echo "check-fresh-root: debootstrap took $((SECONDS - t0)) s"
}

rm -rf "$root"
if [[ -n $base ]]; then
  if [[ ! -e $base/.taviro-pristine ]]; then
    rm -rf "$base"
    debootstrap_into "$base"
    touch "$base/.taviro-pristine"
  fi
  cp -a "$base" "$root"
  rm -f "$root/.taviro-pristine"
else
  debootstrap_into "$root"
fi

# The checkout as a fresh clone has it, plus what is not committed yet.
mkdir -p "$root/src"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    (cd "$src" && tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$root/src"
else
  tar -C "$src" --exclude='./build*' --exclude=./out -cf - . | tar -xf - -C "$root/src"
fi
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount -t sysfs sysfs "$root/sys" && mounted+=("$root/sys")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
# Nothing mounted below the root's /dev reaches the host's.
mount --make-rslave "$root/dev"

in_root() {  # in_root LOG COMMAND: runs COMMAND in /src of the root
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    TERM=dumb ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
    chroot "$root" /bin/bash -c "cd /src && $2" >"$work/$1" 2>&1
}

results=()
failed=0
for cmd in scripts/demo.sh scripts/test.sh; do
  log=$(basename "$cmd" .sh).log
  echo "check-fresh-root: running $cmd in the fresh root (log: $work/$log)"
  t0=$SECONDS
  if in_root "$log" "$cmd"; then
    status=passed
  else
    status=FAILED
    failed=$((failed + 1))
    tail -n 40 "$work/$log"
  fi
  results+=("$(printf '%-18s %-7s %5s s' "$cmd" "$status" "$((SECONDS - t0))")")
done
echo
echo "=== fresh Debian 12 (debootstrap --variant=minbase bookworm) root"
printf '%s\n' "${results[@]}"
((keep == 0)) || echo "kept: $work"
exit $((failed > 0))
