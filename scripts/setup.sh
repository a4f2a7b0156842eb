#!/usr/bin/env bash
# Installs everything Morvelta needs to build, test, fuzz and benchmark on a
# Debian machine, and does nothing when it is all there. As root it runs
# apt-get itself; as another user only the apt-get step goes through sudo
# (it says so first, and sudo may ask for a password); without sudo it prints
# the command to run as root and exits with status 1.
#   --windows  also mingw-w64 and Wine, to build MORVELTA.DLL and test it
#              (enables the i386 architecture for the 32-bit Wine)
#   --cross    also the aarch64 and s390x cross compilers and qemu-user
set -euo pipefail
windows=no
cross=no

# --web: also what the WebAssembly package and its browser test need
# (emscripten, Chromium, and the package's npm dependencies).
# --bench: also the peer programs that bench/quality.sh and bench/whole.py
# run beside morvelta (pngquant, ImageMagick); nothing else needs them.
web=0
bench=0
for arg in "$@"; do
  case "$arg" in
    --web) web=1 ;;
    --windows) windows=yes ;;
    --cross) cross=yes ;;
    --bench) bench=1 ;;
    *) echo "setup: unknown option $arg (known: --web --windows --cross --bench)" >&2; exit 2 ;;
  esac
done

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # zlib, found through CMake's FindZLIB by the program's tests
  zlib1g-dev
  # fuzzing and sanitizer builds
  clang libclang-rt-14-dev lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  time
  # image formats of the command-line program
  libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev libtiff-dev
  # colour management of the program's inputs (ICC profiles, PNG gamma)
  liblcms2-dev
  # a large PNG's image data inflated ahead of libpng
  libisal-dev
  # independent encoders and decoders the tests check the readers against
  libturbojpeg0-dev libtiff-tools
  # peer libraries, for the benchmarks only
  libleptonica-dev libimagequant-dev
  # the Python package (python/) and its tests; Pillow also decodes the
  # program's PNG outputs in its tests
  python3-dev python3-venv python3-pip python3-setuptools pybind11-dev python3-pybind11
  python3-numpy python3-pil python3-pytest python3-dask python3-distributed
)
if [ $windows = yes ]; then
  # mingw-w64's -posix compilers, Wine for both widths, GoogleTest's sources
  packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
             wine wine64 wine32:i386 googletest)
  # the 16-bit module (win16/): nasm assembles it, winedump (wine64-tools)
  # reads its NE export table back in scripts/test-win16.sh
  packages+=(nasm wine64-tools)
fi
if [ $cross = yes ]; then
  packages+=(g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user googletest)
fi
if [ "$bench" -eq 1 ]; then
  packages+=(pngquant imagemagick)
fi
if [ "$web" -eq 1 ]; then
  packages+=(emscripten chromium)
  # Node.js 18 or later and npm come with the machine (Debian's nodejs and
  # npm packages would conflict with them); the package's dependencies come
  # from the npm registry, pinned by web/package-lock.json. puppeteer-core
  # drives Debian's chromium and downloads no browser.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null ||
     ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)'; then
    echo "setup: --web needs Node.js 18 or later and npm on PATH" >&2
    exit 1
  fi
  (cd "$(dirname "$0")/../web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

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
    if [ $windows = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      echo "  dpkg --add-architecture i386" >&2
    fi
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: installing them with sudo apt-get (the build itself runs as $(id -un))" >&2
  as_root=(sudo DEBIAN_FRONTEND=noninteractive)
fi

export DEBIAN_FRONTEND=noninteractive
if [ $windows = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}"
