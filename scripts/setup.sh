#!/usr/bin/env bash
# Installs everything Morvelta needs to build, test, fuzz and benchmark on a
# Debian machine, and does nothing when it is all there. As root it runs
# apt-get itself; as another user only the apt-get step goes through sudo
# (it says so first, and sudo may ask for a password); without sudo it prints
# the command to run as root and exits with status 1.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # zlib, found through CMake's FindZLIB by the program's tests
  zlib1g-dev
  # fuzzing and sanitizer builds
  clang libclang-rt-14-dev lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  # image formats of the command-line program
  libpng-dev libturbojpeg0-dev libwebp-dev libgif-dev
  # peer libraries, for the benchmarks only
  libleptonica-dev libimagequant-dev
  # peer programs, for bench/quality.sh only
  pngquant imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every dependency is installed"
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: sudo is not installed; run as root:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: installing them with sudo apt-get (the build itself runs as $(id -un))" >&2
  as_root=(sudo DEBIAN_FRONTEND=noninteractive)
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}"
