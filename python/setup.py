"""Builds the morvelta extension: the binding and the library's own sources,
compiled into one module, so no prior CMake build is needed.

The library's sources are every lib/**/*.cpp except the test build's hooks
(lib/testing/ and test_hooks.cpp), taken by globbing so that a file added to
the library needs no change here. Of lib/platform/, as in lib/CMakeLists.txt,
Windows takes the *_win32.cpp files (the system's own services) and every
other system the stand-ins beside them. Per-file compile options set in
lib/CMakeLists.txt with set_source_files_properties(... COMPILE_OPTIONS ...)
are applied to the same files here.

morvelta.open reads files through the morvelta program's own reading stage
(tools/morvelta/reading/, with shared/ and writing/, whose encoders its
table of formats names), compiled in too: the build needs the image
libraries the program needs, found through pkg-config (giflib has no
pkg-config module on Debian and is linked by name).
"""
import platform
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
LIB = ROOT / "lib"


def version():
    header = (ROOT / "include" / "morvelta.h").read_text()
    return re.search(r'#define MORVELTA_VERSION "([^"]+)"', header).group(1)


def library_sources():
    sources = []
    for path in sorted(LIB.rglob("*.cpp")):
        relative = path.relative_to(LIB)
        if relative.parts[0] == "testing" or path.name == "test_hooks.cpp":
            continue
        if relative.parts[0] == "platform" and path.suffix == ".cpp" and \
                path.stem.endswith("_win32") != (sys.platform == "win32"):
            continue
        sources.append(path)
    if not sources:
        sys.exit(f"setup.py: no library sources under {LIB}")
    return sources


TOOL = ROOT / "tools" / "morvelta"
# pkg-config modules of the image libraries, with the Debian packages that
# hold them.
IMAGE_MODULES = [("libpng", "libpng-dev"), ("libjpeg", "libjpeg62-turbo-dev"),
                 ("libwebp", "libwebp-dev"), ("libwebpdemux", "libwebp-dev"),
                 ("libtiff-4", "libtiff-dev"), ("lcms2", "liblcms2-dev"), ("zlib", "zlib1g-dev"),
                 ("libisal", "libisal-dev")]
GIF = ("/usr/include/gif_lib.h", "libgif-dev")


def reading_sources():
    """The program's reading stage and what it links: every .cpp of
    reading/, shared/ and writing/ (the table of formats names the
    writers)."""
    sources = []
    for folder in ("reading", "shared", "writing"):
        sources += sorted((TOOL / folder).glob("*.cpp"))
    if not sources:
        sys.exit(f"setup.py: no reading sources under {TOOL}")
    return sources


def image_libraries():
    """(compile flags, link flags) of the image libraries; stops the build,
    naming the Debian packages to install, when any is missing."""
    missing = []
    if shutil.which("pkg-config") is None:
        missing.append("pkg-config")
        found = []
    else:
        found = [m for m, _ in IMAGE_MODULES
                 if subprocess.run(["pkg-config", "--exists", m]).returncode == 0]
        missing += [package for m, package in IMAGE_MODULES if m not in found]
    if not Path(GIF[0]).exists():
        missing.append(GIF[1])
    if missing:
        packages = " ".join(dict.fromkeys(missing))
        sys.exit("setup.py: morvelta.open reads files with the morvelta program's readers, which need "
                 f"the image libraries at build time; missing: {packages}\n"
                 f"  on Debian or Ubuntu: sudo apt-get install {packages}")
    modules = [m for m, _ in IMAGE_MODULES]
    flags = subprocess.run(["pkg-config", "--cflags"] + modules, capture_output=True, text=True,
                           check=True).stdout.split()
    libs = subprocess.run(["pkg-config", "--libs"] + modules, capture_output=True, text=True,
                          check=True).stdout.split()
    return flags, libs + ["-lgif"]


def per_file_options():
    """{absolute path: [options]} from lib/CMakeLists.txt."""
    text = (LIB / "CMakeLists.txt").read_text()
    options = {}
    pattern = r"set_source_files_properties\s*\(([^)]*?)\bPROPERTIES\b([^)]*)\)"
    for files, properties in re.findall(pattern, text, re.S):
        found = re.search(r'\bCOMPILE_(?:OPTIONS|FLAGS)\s+"?([^"\n]*)"?', properties)
        if not found:
            continue
        flags = found.group(1).replace(";", " ").split()
        for name in files.split():
            name = name.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "")
            options[str((LIB / name).resolve())] = flags
    return options


def kernel_macros():
    """The vector kernels the library's CMake build carries on this machine:
    on x86-64 both levels (chosen at run time), elsewhere the portable code.
    Without these the kernel files compile to nothing and every call takes
    the portable loops: the same results, at a third of the speed."""
    if platform.machine().lower() in ("x86_64", "amd64"):
        return [("MORVELTA_KERNELS_SSE2", None), ("MORVELTA_KERNELS_AVX2", None)]
    return []


class BuildExt(build_ext):
    """Compiles each source with its own options, then links them all."""

    def build_extension(self, ext):
        special = per_file_options()
        plain = [s for s in ext.sources if str(Path(s).resolve()) not in special]
        objects = []
        for source in ext.sources:
            if source in plain:
                continue
            objects += self.compiler.compile(
                [source], output_dir=self.build_temp, include_dirs=ext.include_dirs,
                depends=ext.depends,
                extra_postargs=ext.extra_compile_args + special[str(Path(source).resolve())])
        ext.extra_objects = objects
        ext.sources = plain
        super().build_extension(ext)


def extension():
    import pybind11

    sources = [HERE / "src" / "core.cpp", HERE / "src" / "reading.cpp"] + library_sources() + \
        reading_sources()
    image_flags, image_libs = image_libraries()
    return Extension(
        "morvelta._core",
        sources=[str(s) for s in sources],
        # Every header, so that an object built earlier in build/ is made
        # again when a header it may include has changed.
        depends=[str(h) for h in sorted(LIB.rglob("*.h")) + sorted((ROOT / "include").glob("*.h")) +
                 sorted(TOOL.rglob("*.h"))],
        include_dirs=[str(ROOT / "include"), str(LIB), str(TOOL), pybind11.get_include()],
        # The PNG read-ahead of large photographs (ISA-L), as the program's
        # default build has it.
        define_macros=kernel_macros() + [("MORVELTA_PNG_READ_AHEAD", "1")],
        language="c++",
        extra_compile_args=["-std=c++17", "-fvisibility=hidden", "-fvisibility-inlines-hidden",
                            "-O2", "-pthread"] + image_flags,
        extra_link_args=[f"-Wl,--version-script={HERE / 'module.map'}", "-pthread"] + image_libs,
    )


setup(
    name="morvelta",
    version=version(),
    description="Reduce true-colour images to 256 colours: numpy arrays, Pillow images, DIBs",
    long_description=(HERE / "README.md").read_text(),
    long_description_content_type="text/markdown",
    packages=["morvelta"],
    license="MIT",
    classifiers=["License :: OSI Approved :: MIT License"],
    python_requires=">=3.9",
    ext_modules=[extension()],
    cmdclass={"build_ext": BuildExt},
    zip_safe=False,
)
