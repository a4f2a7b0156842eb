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
  time
  # image formats of the command-line program
  libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev
  # independent encoders and decoders the tests check the readers against
  libturbojpeg0-dev
  # peer libraries, for the benchmarks only
  libleptonica-dev libimagequant-dev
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
