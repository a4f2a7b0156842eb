#!/usr/bin/env bash
# Installs what Morvelta needs, and does nothing when it is all there.
#
# Written for Debian 12 (bookworm) and its package names. Elsewhere install
# the same things under your distribution's names: a C and C++ compiler
# (GCC 12 or clang 14), CMake 3.20 or later, pkg-config, and the development
# files of zlib, libpng, libjpeg-turbo, libwebp, giflib, libtiff (4.5 or
# later), Little CMS 2 and ISA-L (the program, so the demo); GoogleTest with
# GoogleMock, Google Benchmark, libturbojpeg, the libtiff tools, Python 3
# with its headers, venv, pip, setuptools, pybind11, numpy, Pillow, pytest,
# Dask and Distributed (the tests). Without dpkg this script says so and
# installs nothing, so that scripts/demo.sh and scripts/test.sh go on to
# build with what is there (the configuration names what is missing).
#
# As root it runs apt-get itself; as another user only the apt-get step goes
# through sudo (it says so first, and sudo may ask for a password); without
# sudo it prints the command to run as root and exits with status 1.
#
#   (nothing)  what scripts/test.sh needs: the program's packages and those
#              of the tests, the benchmarks' build and the Python package
#   --demo     only what scripts/demo.sh needs: a compiler, CMake and the
#              image libraries of the program
#   --ci       also what the other CI stages use: clang and lld (fuzzing,
#              the thread sanitizer), valgrind, GNU time (ci-hostile.sh)
#   --bench    also the peers that bench/ compares with: Leptonica and
#              libimagequant (morvelta-bench), pngquant and ImageMagick
#              (bench/quality.sh, bench/whole.py), scikit-image and the
#              pictures of opencv-doc (bench/quality.py)
#   --web      also what the WebAssembly package and its browser test need
#              (emscripten, Chromium, and the package's npm dependencies)
#   --windows  also mingw-w64 and Wine, to build MORVELTA.DLL and test it
#              (enables the i386 architecture for the 32-bit Wine)
#   --cross    also the aarch64 and s390x cross compilers and qemu-user
set -euo pipefail
demo_only=0
windows=no
cross=no
web=0
bench=0
ci=0
for arg in "$@"; do
  case "$arg" in
    --demo) demo_only=1 ;;
    --web) web=1 ;;
    --windows) windows=yes ;;
    --cross) cross=yes ;;
    --bench) bench=1 ;;
    --ci) ci=1 ;;
    *) echo "setup: unknown option $arg (known: --demo --ci --bench --web --windows --cross)" >&2; exit 2 ;;
  esac
done

# The demo: the program and the library.
packages=(
  build-essential cmake pkg-config
  # image formats of the command-line program; zlib compresses its PNGs
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev libtiff-dev
  # colour management of the program's inputs (ICC profiles, PNG gamma)
  liblcms2-dev
  # a large PNG's image data inflated ahead of libpng
  libisal-dev
)
if [ "$demo_only" -eq 0 ]; then
  packages+=(
    git
    # the tests, and the benchmarks that scripts/test.sh builds
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # independent encoders and decoders the tests check the readers against;
    # gifsicle and ImageMagick read the program's GIF animations back
    libturbojpeg0-dev libtiff-tools gifsicle imagemagick
    # the Python package (python/) and its tests; Pillow also decodes the
    # program's PNG outputs in its tests
    python3-dev python3-venv python3-pip python3-setuptools pybind11-dev python3-pybind11
    python3-numpy python3-pil python3-pytest python3-dask python3-distributed
  )
fi
if [ "$ci" -eq 1 ]; then
  # fuzzing and the thread sanitizer (clang), memory checks, peak memory
  packages+=(clang libclang-rt-14-dev lld valgrind time)
fi
if [ $windows = yes ]; then
  # mingw-w64's -posix compilers, Wine for both widths, GoogleTest's sources
  packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
             wine wine64 wine32:i386 googletest ninja-build)
  # the 16-bit module (win16/): nasm assembles it, winedump (wine64-tools)
  # reads its NE export table back in scripts/test-win16.sh
  packages+=(nasm wine64-tools)
fi
if [ $cross = yes ]; then
  packages+=(g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user googletest ninja-build)
fi
if [ "$bench" -eq 1 ]; then
  packages+=(libleptonica-dev libimagequant-dev pngquant imagemagick)
  # bench/quality.py: SSIM, and the photos and graphics it measures
  packages+=(python3-skimage opencv-doc)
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

if ! command -v dpkg-query >/dev/null; then
  echo "setup: no dpkg: this script installs Debian 12 packages; see its first lines for what to" \
       "install on this system. Going on with what is installed." >&2
  exit 0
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
