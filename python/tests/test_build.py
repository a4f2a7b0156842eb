"""The package's build without the image libraries: it stops, naming the
Debian packages to install, instead of building a module without
morvelta.open."""
import os
import subprocess
import sys
from pathlib import Path

SETUP = Path(__file__).resolve().parent.parent / "setup.py"


def test_a_build_without_the_image_libraries_names_the_packages(tmp_path):
    environment = dict(os.environ, PKG_CONFIG_LIBDIR=str(tmp_path), PKG_CONFIG_PATH="")
    run = subprocess.run([sys.executable, str(SETUP), "--version"], capture_output=True, text=True,
                         env=environment, cwd=tmp_path, timeout=120)
    assert run.returncode != 0
    for package in ("libpng-dev", "libjpeg62-turbo-dev", "libwebp-dev", "libtiff-dev",
                    "liblcms2-dev", "zlib1g-dev", "libisal-dev"):
        assert package in run.stderr, run.stderr
    assert "apt-get install" in run.stderr
