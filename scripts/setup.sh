#!/usr/bin/env bash
# Installs everything Morvelta needs to build, test, fuzz and benchmark on a
# Debian machine. Run as root (apt-get); as another user it prints the command.
#   --windows  also mingw-w64 and Wine, to build MORVELTA.DLL and test it
#              (enables the i386 architecture for the 32-bit Wine)
#   --cross    also the aarch64 and s390x cross compilers and qemu-user
set -euo pipefail
windows=no
cross=no
for arg in "$@"; do
  case $arg in
    --windows) windows=yes ;;
    --cross) cross=yes ;;
    *) echo "setup: unknown option $arg (known: --windows --cross)" >&2; exit 2 ;;
  esac
done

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
)
if [ $windows = yes ]; then
  # mingw-w64's -posix compilers, Wine for both widths, GoogleTest's sources
  packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
             wine wine64 wine32:i386 googletest)
fi
if [ $cross = yes ]; then
  packages+=(g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user googletest)
fi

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
  if [ $windows = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: first, as root:  dpkg --add-architecture i386" >&2
  fi
  echo "setup: run as root:  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ $windows = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}"
