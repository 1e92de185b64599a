#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages. With
# --cross it adds the ARMv7 and arm64 cross toolchains, qemu-user, the
# multiarch libraries and clang (what the CI needs beyond the native tests).
# Does nothing for packages already installed.
set -euo pipefail

cross=0
[[ "${1:-}" == "--cross" ]] && cross=1

# Everything the README's two commands need on a minimal Debian 12 root
# (scripts/check-fresh-root.sh checks that): the pip installation test
# builds a wheel, which takes setuptools and wheel from Debian too.
native=(build-essential cmake ninja-build pkgconf libhwy-dev libgtest-dev libgmock-dev
        libbenchmark-dev python3-dev python3-numpy python3-pybind11 python3-pytest
        python3-venv python3-setuptools python3-wheel libturbojpeg0-dev libpng-dev libopencv-dev)
crosspk=(clang libclang-rt-14-dev g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user
         libhwy-dev:armhf libgtest-dev:armhf libhwy-dev:arm64 libgtest-dev:arm64)

want=("${native[@]}")
if (( cross )); then want+=("${crosspk[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if (( ${#missing[@]} == 0 )); then
  echo "deps: all ${#want[@]} packages present"
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo=sudo; fi
if (( cross )); then
  $sudo dpkg --add-architecture armhf
  $sudo dpkg --add-architecture arm64
fi
echo "deps: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
