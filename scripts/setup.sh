#!/usr/bin/env bash
# Installs everything Morvelta needs to build, test, fuzz and benchmark on a
# Debian machine. Run as root (apt-get); as another user it prints the command.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # fuzzing and sanitizer builds
  clang libclang-rt-14-dev lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  # image formats of the command-line program
  libpng-dev libturbojpeg0-dev libwebp-dev libgif-dev
  # peer libraries, for the benchmarks only
  libleptonica-dev libimagequant-dev
  # the Python package (python/) and its tests
  python3-dev python3-venv python3-pip python3-setuptools pybind11-dev python3-pybind11
  python3-numpy python3-pil python3-pytest python3-dask python3-distributed
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every dependency is installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: run as root:  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}"
