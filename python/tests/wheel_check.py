#!/usr/bin/env python3
"""The wheel as a user gets it: builds it from this tree with the extension
module, checks that its manylinux tag covers the symbol versions that
everything in it needs, installs it into a fresh virtual environment
without network (numpy from the system: --system-site-packages), and there
reads record 100 with no libpulx anywhere the package looks, then runs the
user guide's example (rdrecord, then Device.play on the virtual simulator,
with the build's libpulx as PULX_LIBRARY; no matplotlib, so no plot).

    usage: wheel_check.py --extension MODULE --library LIBPULX --work DIR

Needs python3-venv, python3-setuptools, python3-wheel and python3-pip; the
play part needs PULX_SIM and write access to /dev (root): without them it
reads only and exits with 77 (skipped). Run from the project root's
parent-independent paths: the data and the guide are found from this file.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.path.dirname(HERE)
ROOT = os.path.dirname(PYTHON)
sys.path.insert(0, PYTHON)
sys.path.insert(0, HERE)

import build_wheel  # noqa: E402
import simulator  # noqa: E402

SKIPPED = 77


def fail(message):
    print("wheel check: " + message, file=sys.stderr)
    sys.exit(1)


def example():
    """The user guide's Python example (the block after its marker)."""
    with open(os.path.join(ROOT, "docs", "user-guide.md")) as guide:
        text = guide.read()
    match = re.search(r"<!-- python-example:[^>]*-->\n```python\n(.*?)```", text, re.S)
    if not match:
        fail("the user guide has no marked Python example")
    return match.group(1)


def run(venv_python, code, **extra):
    """Runs code in the virtual environment, outside this tree's packages and
    without PULX_LIBRARY: the package and the library must come from the
    wheel."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PULX_LIBRARY", "PYTHONPATH", "PYTHONHOME")}
    environment.update(extra)
    done = subprocess.run([venv_python, "-c", code], cwd=ROOT, env=environment, capture_output=True,
                          text=True, timeout=600)  # a bound on a hang: a busy machine is slow
    if done.returncode != 0:
        fail("in the virtual environment:\n%s\n%s%s" % (code, done.stdout, done.stderr))
    return done.stdout


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--extension", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--work", required=True)
    arguments = parser.parse_args(argv[1:])
    shutil.rmtree(arguments.work, ignore_errors=True)
    os.makedirs(arguments.work)

    wheel = build_wheel.build(os.path.join(arguments.work, "dist"), arguments.extension)
    name = os.path.basename(wheel)
    tag = re.fullmatch(r"pulx-1\.0\.7\.2-cp(\d+)-cp\1-manylinux_2_(\d+)_(\w+)\.whl", name)
    if not tag:
        fail("the wheel carries the extension: it is tagged cpXY-cpXY-manylinux_2_N_ARCH: %s" % name)
    glibc = int(tag.group(2))
    unpacked = os.path.join(arguments.work, "unpacked")
    with zipfile.ZipFile(wheel) as archive:
        members = archive.namelist()
        archive.extractall(unpacked)
        metadata = archive.read([m for m in members if m.endswith(".dist-info/METADATA")][0]).decode()
    for field in ("License: ", "Project-URL: Homepage", "Requires-Dist: numpy", "Description-Content-Type: "
                  "text/markdown", "# pulx: the Python binding"):
        if field not in metadata:
            fail("the wheel's metadata lacks %r" % field)
    if "pulx/py.typed" not in members:
        fail("the wheel carries no pulx/py.typed: %s" % members)
    # Everything in it that the loader maps: only the system's libraries,
    # and no symbol version newer than the tag (no C++ runtime's at all).
    checked = 0
    for member in members:
        path = os.path.join(unpacked, member)
        with open(path, "rb") as data:
            if data.read(4) != b"\x7fELF":
                continue
        checked += 1
        libraries, versions = build_wheel.needed_versions(path)
        foreign = [library for library in libraries if library not in build_wheel.SYSTEM_LIBRARIES]
        if foreign:
            fail("%s needs %s, which a manylinux system need not have" % (member, foreign))
        for library, names in versions.items():
            for version in names:
                found = re.fullmatch(r"GLIBC_2\.(\d+)", version)
                if version.startswith(("GLIBCXX_", "CXXABI_")) or (found and int(found.group(1)) > glibc):
                    fail("%s needs %s of %s beyond manylinux_2_%d" % (member, version, library, glibc))
    if checked == 0:
        fail("the wheel carries no extension module: %s" % members)

    venv = os.path.join(arguments.work, "venv")
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    venv_python = os.path.join(venv, "bin", "python")
    subprocess.run([venv_python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check",
                    "-q", wheel], check=True)

    # No libpulx where the package looks for one: reading needs none.
    nowhere = os.path.join(arguments.work, "no-libpulx.so.1")
    where = run(venv_python, "import os, pulx; print(os.path.realpath(pulx._wfdb._records.__file__))",
                PULX_LIBRARY=nowhere).strip()
    if not where.startswith(os.path.realpath(venv)):
        fail("the extension comes from the virtual environment: %s" % where)
    record = run(venv_python, "import pulx\n"
                              "r = pulx.rdrecord('tests/data/wfdb/100')\n"
                              "a = pulx.rdann('tests/data/wfdb/100', 'atr')\n"
                              "print(r.sig_len, r.fs, r.sig_name, r.d_signal, r.p_signal[0].tolist(), a.ann_len)\n"
                              "import sys; print(pulx.lib._loaded)\n", PULX_LIBRARY=nowhere)
    expected = "650000 360 ['MLII', 'V5'] None [-0.145, -0.065] 2274\nNone"
    if record.strip() != expected:
        fail("record 100 in the virtual environment: %r, not %r" % (record.strip(), expected))

    print("wheel check: %s (manylinux_2_%d) installed, record 100 read without libpulx" % (name, glibc))
    reason = simulator.unavailable()
    if reason:
        print("wheel check: built, installed and read record 100; not played: " + reason)
        return SKIPPED
    code = example()
    if "port=0" not in code:
        fail("the example connects no fixed port")
    with simulator.VirtualSimulator() as sim:
        output = run(venv_python, code.replace("port=0", "port=%d" % sim.port), PULX_LIBRARY=arguments.library)
        sim.stop()
    played = sim.counter("frames played")
    match = re.search(r"\[.MLII., .V5.\] 360 Hz: (\d+) frames played\nmatplotlib is not installed: no plot\n$",
                      output)
    if not match or not 1800 <= int(match.group(1)) <= played + 250:
        fail("the example said %r; the simulator played %d frames" % (output, played))
    print("wheel check: %s installed and played %s frames (the simulator counted %d)" % (name, match.group(1),
                                                                                        played))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
