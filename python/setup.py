"""The wheel's tag: a package that carries the shared library is a wheel for
this platform (py3-none-<platform>: it has no Python extension, so any
Python 3 takes it); without it the package is pure (py3-none-any). The rest
of the metadata is in pyproject.toml."""

import glob
import os

from setuptools import setup

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: an sdist or a plain install
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
BUNDLED = any(glob.glob(os.path.join(HERE, "pulx", pattern))
              for pattern in ("libpulx.so*", "libpulx*.dylib", "PULX20x64.dll"))

commands = {}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        def finalize_options(self):
            bdist_wheel.finalize_options(self)
            self.root_is_pure = not BUNDLED

        def get_tag(self):
            python, abi, platform = bdist_wheel.get_tag(self)
            return ("py3", "none", platform) if BUNDLED else (python, abi, platform)

    commands["bdist_wheel"] = PlatformWheel

setup(cmdclass=commands)
