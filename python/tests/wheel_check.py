#!/usr/bin/env python3
"""The wheel as a user gets it: builds it from this tree with the library
bundled, installs it into a fresh virtual environment without network, and
there reads record 100 and runs the user guide's example (read_record, then
Device.play on the virtual simulator; no matplotlib, so no plot).

    usage: wheel_check.py --library LIBPULX --work DIR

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
    parser.add_argument("--library", required=True)
    parser.add_argument("--work", required=True)
    arguments = parser.parse_args(argv[1:])
    shutil.rmtree(arguments.work, ignore_errors=True)
    os.makedirs(arguments.work)

    wheel = build_wheel.build(os.path.join(arguments.work, "dist"), arguments.library)
    name = os.path.basename(wheel)
    if not re.fullmatch(r"pulx-1\.0\.7\.2-py3-none-(?!any)\w+\.whl", name):
        fail("a wheel with the library is tagged for the platform: %s" % name)
    with zipfile.ZipFile(wheel) as archive:
        members = archive.namelist()
    if not any(member.endswith("/pulx/" + build_wheel.bundled_name()) for member in members):
        fail("%s does not carry %s: %s" % (name, build_wheel.bundled_name(), members))
    pure = build_wheel.build(os.path.join(arguments.work, "dist-pure"))
    if not os.path.basename(pure).endswith("-py3-none-any.whl"):
        fail("a wheel without the library is pure: %s" % pure)

    venv = os.path.join(arguments.work, "venv")
    subprocess.run([sys.executable, "-m", "venv", venv], check=True)
    venv_python = os.path.join(venv, "bin", "python")
    subprocess.run([venv_python, "-m", "pip", "install", "--no-index", "--no-deps", "--disable-pip-version-check",
                    "-q", wheel], check=True)

    where = run(venv_python, "import os, pulx; print(os.path.realpath(pulx.__file__)); print(pulx.lib._name); "
                             "print(pulx.version())").split("\n")
    if not where[0].startswith(os.path.realpath(venv)) or not where[1].startswith(os.path.dirname(where[0])):
        fail("the package and its library come from the virtual environment: %s" % where)
    if where[2] != "1.0.7.2":
        fail("version %r" % where[2])

    record = run(venv_python, "import pulx\n"
                              "r = pulx.read_record('tests/data/wfdb/100')\n"
                              "a = pulx.read_annotations('tests/data/wfdb/100')\n"
                              "print(r.sig_len, r.fs, r.sig_name, r.d_signal, r.p_signal[0], a.ann_len)\n")
    expected = "650000 360.0 ['MLII', 'V5'] None [-0.145, -0.065] 2274"
    if record.strip() != expected:
        fail("record 100 in the virtual environment: %r, not %r" % (record.strip(), expected))

    reason = simulator.unavailable()
    if reason:
        print("wheel check: built, installed and read record 100; not played: " + reason)
        return SKIPPED
    code = example()
    if "port=0" not in code:
        fail("the example connects no fixed port")
    with simulator.VirtualSimulator() as sim:
        output = run(venv_python, code.replace("port=0", "port=%d" % sim.port))
        sim.stop()
    played = sim.counter("frames played")
    match = re.search(r"\['MLII', 'V5'\] 360.0 Hz: (\d+) frames played\nmatplotlib is not installed: no plot\n$",
                      output)
    if not match or not 1800 <= int(match.group(1)) <= played + 250:
        fail("the example said %r; the simulator played %d frames" % (output, played))
    print("wheel check: %s installed and played %s frames (the simulator counted %d)" % (name, match.group(1),
                                                                                        played))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
