#!/usr/bin/env python3
"""Builds the wheel of the Python package pulx without network access.

    usage: build_wheel.py --out DIR [--library PATH]

The package, pyproject.toml and setup.py are copied to a fresh folder; the
library given (--library, else the environment variable PULX_WHEEL_LIBRARY)
is copied into the package as libpulx.so.1 (libpulx.dylib, PULX20x64.dll on
the other systems), which makes a platform wheel; without one the wheel is
pure and uses the library installed on the system. The wheel is built with
pip (pip wheel --no-deps --no-build-isolation --no-index: setuptools and
wheel must be installed, Debian: python3-setuptools python3-wheel
python3-pip). Prints the wheel's path.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def bundled_name():
    if sys.platform == "win32":
        return "PULX20x64.dll"
    if sys.platform == "darwin":
        return "libpulx.dylib"
    return "libpulx.so.1"


def build(out, library=None, python=sys.executable):
    """Builds the wheel into out and returns its path."""
    os.makedirs(out, exist_ok=True)
    stage = tempfile.mkdtemp(prefix="pulx-wheel-")
    try:
        shutil.copytree(os.path.join(HERE, "pulx"), os.path.join(stage, "pulx"),
                        ignore=shutil.ignore_patterns("__pycache__", "*.pyc", "libpulx*", "PULX20x64.dll"))
        for name in ("pyproject.toml", "setup.py"):
            shutil.copy(os.path.join(HERE, name), stage)
        if library:
            target = os.path.join(stage, "pulx", bundled_name())
            shutil.copy(os.path.realpath(library), target)
            strip = shutil.which("strip")
            if strip and sys.platform.startswith("linux"):
                # The debugging sections are of no use in a wheel; the symbols stay.
                subprocess.run([strip, "--strip-debug", target], check=True)
        before = set(glob.glob(os.path.join(out, "pulx-*.whl")))
        command = [python, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation", "--no-index",
                   "--disable-pip-version-check", "-q", "-w", out, stage]
        subprocess.run(command, check=True, env=dict(os.environ, PIP_NO_INPUT="1"))
        built = set(glob.glob(os.path.join(out, "pulx-*.whl")))
        made = sorted(built - before) or sorted(built, key=os.path.getmtime)[-1:]
        if not made:
            raise RuntimeError("pip made no wheel in %s" % out)
        return made[-1]
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def main(argv):
    parser = argparse.ArgumentParser(description="Builds the wheel of the Python package pulx, offline.")
    parser.add_argument("--out", required=True, help="folder for the wheel")
    parser.add_argument("--library", default=os.environ.get("PULX_WHEEL_LIBRARY"),
                        help="libpulx to bundle (default: $PULX_WHEEL_LIBRARY; none: a pure wheel)")
    arguments = parser.parse_args(argv[1:])
    if arguments.library and not os.path.isfile(arguments.library):
        parser.error("no library at %s" % arguments.library)
    print(build(arguments.out, arguments.library))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
