"""Builds the morvelta extension: the binding and the library's own sources,
compiled into one module, so no prior CMake build is needed.

The library's sources are every lib/**/*.cpp except the test build's hooks
(lib/testing/ and test_hooks.cpp), taken by globbing so that a file added to
the library needs no change here. Of lib/platform/, as in lib/CMakeLists.txt,
Windows takes the *_win32.cpp files (the system's own services) and every
other system the stand-ins beside them. Per-file compile options set in
lib/CMakeLists.txt with set_source_files_properties(... COMPILE_OPTIONS ...)
are applied to the same files here.
"""
import platform
import re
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

    sources = [HERE / "src" / "core.cpp"] + library_sources()
    return Extension(
        "morvelta._core",
        sources=[str(s) for s in sources],
        # Every header, so that an object built earlier in build/ is made
        # again when a header it may include has changed.
        depends=[str(h) for h in sorted(LIB.rglob("*.h")) + sorted((ROOT / "include").glob("*.h"))],
        include_dirs=[str(ROOT / "include"), str(LIB), pybind11.get_include()],
        define_macros=kernel_macros(),
        language="c++",
        extra_compile_args=["-std=c++17", "-fvisibility=hidden", "-fvisibility-inlines-hidden",
                            "-O2"],
        extra_link_args=[f"-Wl,--version-script={HERE / 'module.map'}"],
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
