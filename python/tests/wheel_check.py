#!/usr/bin/env python3
"""The wheel as a user gets it: builds it from this tree with the extension
module and the wheel's copy of the library, checks that its manylinux tag
covers the symbol versions that everything in it needs and that the copy
exports exactly the library's 30 names, installs it into a fresh virtual
environment without network (numpy from the system: --system-site-packages),
and there, with no PULX_LIBRARY, reads record 100 without loading any
libpulx, then runs the user guide's example (rdrecord, then Device.play on
the virtual simulator, through the wheel's copy of the library; no
matplotlib, so no plot). Last, the build's install rules (what a
distribution's python3-pulx is made of) put no library copy beside the
package: it uses the system's libpulx1.

    usage: wheel_check.py --extension MODULE --wheel-library COPY --library LIBPULX
                          --build BUILD_FOLDER --work DIR

Needs python3-venv, python3-setuptools, python3-wheel and python3-pip; the
play part needs PULX_SIM and write access to /dev (root): without them it
does the rest and exits with 77 (skipped). Run from the project root's
parent-independent paths: the data and the guide are found from this file.
"""

import argparse
import importlib.util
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


def interface_names():
    """The 30 names of the exported interface, as the package declares them."""
    found = importlib.util.spec_from_file_location("pulx_native", os.path.join(PYTHON, "pulx", "_native.py"))
    native = importlib.util.module_from_spec(found)
    found.loader.exec_module(native)
    return set(native.PROTOTYPES)


def exported_names(path):
    """The functions and objects the shared library at path defines in its
    dynamic symbol table (what a program can reach)."""
    listing = subprocess.run(["readelf", "--dyn-syms", "--wide", path], check=True, capture_output=True,
                             text=True).stdout
    names = set()
    for line in listing.splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) >= 8 and fields[0].endswith(":") and fields[4] in ("GLOBAL", "WEAK") \
                and fields[6] != "UND":
            names.add(fields[7].split("@")[0])
    return names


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
                   if key not in ("PULX_LIBRARY", "PYTHONPATH", "PYTHONHOME", "LD_LIBRARY_PATH", "LD_PRELOAD")}
    environment.update(extra)
    done = subprocess.run([venv_python, "-c", code], cwd=ROOT, env=environment, capture_output=True,
                          text=True, timeout=600)  # a bound on a hang: a busy machine is slow
    if done.returncode != 0:
        fail("in the virtual environment:\n%s\n%s%s" % (code, done.stdout, done.stderr))
    return done.stdout


def installed_rules_carry_no_library(build, work):
    """Installs the build folder as a distribution's packaging does (every
    component) and checks that the package's folder holds no copy of the
    library: python3-pulx is made of it and uses the system's libpulx1."""
    prefix = os.path.join(work, "installed")
    done = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    if done.returncode != 0:
        fail("cmake --install %s failed:\n%s%s" % (build, done.stdout, done.stderr))
    packages = [folder for folder, _, files in os.walk(prefix)
                if os.path.basename(folder) == "pulx" and "__init__.py" in files]
    if not packages:
        fail("the install put no package pulx under %s" % prefix)
    for package in packages:
        copies = [name for name in os.listdir(package) if name.startswith("libpulx") or name.startswith("PULX20")]
        if copies:
            fail("the install put a library copy beside the package in %s: %s" % (package, copies))


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--extension", required=True)
    parser.add_argument("--wheel-library", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    arguments = parser.parse_args(argv[1:])
    shutil.rmtree(arguments.work, ignore_errors=True)
    os.makedirs(arguments.work)

    wheel = build_wheel.build(os.path.join(arguments.work, "dist"), arguments.extension, arguments.wheel_library)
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
    if checked < 2 or "pulx/libpulx.so.1" not in members:
        fail("the wheel carries no extension module or no pulx/libpulx.so.1: %s" % members)
    # The copy exports the interface, all of it and nothing more, as the
    # system's library does.
    names = interface_names()
    bundled = exported_names(os.path.join(unpacked, "pulx", "libpulx.so.1"))
    system = exported_names(arguments.library)
    if len(names) != 30 or bundled != names or system != names:
        fail("pulx/libpulx.so.1 exports %s beyond and lacks %s of the 30 names (the build's libpulx: %s beyond, "
             "%s lacking)" % (sorted(bundled - names), sorted(names - bundled), sorted(system - names),
                              sorted(names - system)))

    venv = os.path.join(arguments.work, "venv")
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    venv_python = os.path.join(venv, "bin", "python")
    subprocess.run([venv_python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check",
                    "-q", wheel], check=True)

    # Reading loads no libpulx (the package's copy is there, unused).
    where = run(venv_python, "import os, pulx; print(os.path.realpath(pulx._wfdb._records.__file__))").strip()
    if not where.startswith(os.path.realpath(venv)):
        fail("the extension comes from the virtual environment: %s" % where)
    record = run(venv_python, "import pulx\n"
                              "r = pulx.rdrecord('tests/data/wfdb/100')\n"
                              "a = pulx.rdann('tests/data/wfdb/100', 'atr')\n"
                              "print(r.sig_len, r.fs, r.sig_name, r.d_signal, r.p_signal[0].tolist(), a.ann_len)\n"
                              "import sys; print(pulx.lib._loaded)\n")
    expected = "650000 360 ['MLII', 'V5'] None [-0.145, -0.065] 2274\nNone"
    if record.strip() != expected:
        fail("record 100 in the virtual environment: %r, not %r" % (record.strip(), expected))
    # PULX_LIBRARY, when set, comes before the package's copy, and alone.
    chosen = run(venv_python, "import pulx\n"
                              "pulx.lib.PULXGetVersion()\n"
                              "print(pulx.lib._loaded._name)\n", PULX_LIBRARY=arguments.library).strip()
    if chosen != arguments.library:
        fail("with PULX_LIBRARY=%s the package loaded %s" % (arguments.library, chosen))
    nowhere = os.path.join(arguments.work, "no-libpulx.so.1")
    refused = run(venv_python, "import pulx\n"
                               "try:\n    pulx.lib.PULXGetVersion()\nexcept OSError as error:\n    print(error)\n",
                  PULX_LIBRARY=nowhere)
    if not refused.startswith("libpulx not found") or "libpulx.so.1 (" in refused.replace(nowhere, ""):
        fail("with PULX_LIBRARY=%s the package did not refuse alone: %r" % (nowhere, refused))
    installed_rules_carry_no_library(arguments.build, arguments.work)

    print("wheel check: %s (manylinux_2_%d) installed, record 100 read without libpulx" % (name, glibc))
    reason = simulator.unavailable()
    if reason:
        print("wheel check: built, installed and read record 100; not played: " + reason)
        return SKIPPED
    code = example()
    if "port=0" not in code:
        fail("the example connects no fixed port")
    # After the example: every libpulx the process mapped (the package's
    # copy, and only it).
    mapped = ("\nprint(sorted({line.split()[-1] for line in open('/proc/self/maps') if 'libpulx' in line}))\n")
    with simulator.VirtualSimulator() as sim:
        output = run(venv_python, code.replace("port=0", "port=%d" % sim.port) + mapped)
        sim.stop()
    output, _, libraries = output.rstrip("\n").rpartition("\n")
    copy = os.path.join(os.path.realpath(os.path.dirname(where)), "libpulx.so.1")
    if libraries != repr([copy]):
        fail("the example played through %s, not through the wheel's copy %s only" % (libraries, copy))
    output += "\n"
    played = sim.counter("frames played")
    match = re.search(r"\[.MLII., .V5.\] 360 Hz: (\d+) frames played\nmatplotlib is not installed: no plot\n$",
                      output)
    if not match or not 1800 <= int(match.group(1)) <= played + 250:
        fail("the example said %r; the simulator played %d frames" % (output, played))
    print("wheel check: %s installed and played %s frames through its own libpulx (the simulator counted %d)"
          % (name, match.group(1), played))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
