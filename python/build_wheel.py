#!/usr/bin/env python3
"""Builds the wheel of the Python package pulx without network access.

    usage: build_wheel.py --out DIR --extension PATH --library PATH

The package, pyproject.toml, setup.py and the long description
(python/README.md) are copied to a fresh folder with the extension module
given (pulx/_records*.so, built by CMake, the C++ runtime linked into it)
and the wheel's copy of the shared library for device control (CMake's
pulx_wheel_library, the C++ runtime linked into it too) as
pulx/libpulx.so.1, which the package loads when PULX_LIBRARY is not set.
The wheel's platform tag is the PEP 600 manylinux tag of the oldest glibc
that both need (manylinux_2_17_x86_64 for files that need GLIBC_2.17 at
most), read from their needed symbol versions (needed_versions). Built
with pip (pip wheel --no-deps --no-build-isolation --no-index: setuptools
and wheel must be installed, Debian: python3-setuptools python3-wheel
python3-pip). Prints the wheel's path.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# The libraries a manylinux wheel may need from the system (PEP 600 leaves
# the list to the tag's policy; these are the ones every glibc system has).
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1", "ld-linux-x86-64.so.2",
                    "libgcc_s.so.1", "ld-linux.so.2", "ld-linux-aarch64.so.1"}


def needed_versions(path):
    """(needed libraries, {library: [versions]}) of the ELF file at path, as
    readelf reads its dynamic section and its version needs."""
    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", path], check=True, capture_output=True,
                             text=True).stdout
    libraries = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    listing = subprocess.run(["readelf", "--version-info", "--wide", path], check=True, capture_output=True,
                             text=True).stdout
    versions = {}
    current = None
    in_needs = False
    for line in listing.splitlines():
        if line.startswith("Version needs section"):
            in_needs = True
            continue
        if line.startswith("Version ") and not line.startswith("Version needs"):
            in_needs = False
        if not in_needs:
            continue
        found = re.search(r"File: (\S+)", line)
        if found:
            current = found.group(1)
            versions.setdefault(current, [])
            continue
        found = re.search(r"Name: (\S+)", line)
        if found and current is not None:
            versions[current].append(found.group(1))
    return libraries, versions


def glibc_minor(versions):
    """The highest 2.N of the GLIBC_2.N versions needed (17 at least, the
    oldest manylinux tag that PEP 600 names)."""
    minors = [int(m.group(1)) for names in versions.values() for name in names
              for m in [re.fullmatch(r"GLIBC_2\.(\d+)", name)] if m]
    return max([17] + minors)


def platform_tag(*binaries):
    """The manylinux tag of the files the wheel loads (linux: the highest
    glibc any of them needs; other systems: the interpreter's platform)."""
    if not sys.platform.startswith("linux"):
        return sysconfig.get_platform().replace("-", "_").replace(".", "_")
    minor = max(glibc_minor(needed_versions(path)[1]) for path in binaries)
    return "manylinux_2_%d_%s" % (minor, os.uname().machine)


def build(out, extension, library, python=sys.executable):
    """Builds the wheel into out, with the extension module and the
    library's copy, and returns its path."""
    os.makedirs(out, exist_ok=True)
    stage = tempfile.mkdtemp(prefix="pulx-wheel-")
    try:
        shutil.copytree(os.path.join(HERE, "pulx"), os.path.join(stage, "pulx"),
                        ignore=shutil.ignore_patterns("__pycache__", "*.pyc", "*.so", "*.so.*"))
        for name in ("pyproject.toml", "setup.py", "README.md"):
            shutil.copy(os.path.join(HERE, name), stage)
        targets = [os.path.join(stage, "pulx", os.path.basename(extension)),
                   os.path.join(stage, "pulx", "libpulx.so.1")]
        strip = shutil.which("strip")
        for source, target in zip((extension, library), targets):
            shutil.copy(os.path.realpath(source), target)
            if strip and sys.platform.startswith("linux"):
                # The debugging sections are of no use in a wheel.
                subprocess.run([strip, "--strip-debug", target], check=True)
        before = set(glob.glob(os.path.join(out, "pulx-*.whl")))
        command = [python, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation", "--no-index",
                   "--disable-pip-version-check", "-q", "-w", out, stage]
        environment = dict(os.environ, PIP_NO_INPUT="1", PULX_WHEEL_PLATFORM=platform_tag(*targets))
        subprocess.run(command, check=True, env=environment, cwd=stage)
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
    parser.add_argument("--extension", required=True, help="the extension module pulx/_records*.so")
    parser.add_argument("--library", required=True,
                        help="the wheel's copy of libpulx (CMake's pulx_wheel_library)")
    arguments = parser.parse_args(argv[1:])
    for what, path in (("extension module", arguments.extension), ("library", arguments.library)):
        if not os.path.isfile(path):
            parser.error("no %s at %s" % (what, path))
    print(build(arguments.out, arguments.extension, arguments.library))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
