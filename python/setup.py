"""The wheel's tag: the package carries the extension module pulx._records
(built by CMake and staged by build_wheel.py), so the wheel is for this
Python and platform: cpXY-cpXY-PLATFORM, where build_wheel.py gives the
platform (PULX_WHEEL_PLATFORM, a PEP 600 manylinux tag for the oldest glibc
the module needs). The rest of the metadata is in pyproject.toml."""

import os

from setuptools import setup
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: an sdist or a plain install
    bdist_wheel = None


class BinaryDistribution(Distribution):
    """A distribution with an extension module built outside setuptools."""

    def has_ext_modules(self):
        return True


commands = {}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """bdist_wheel with the platform tag build_wheel.py chose."""

        def finalize_options(self):
            platform = os.environ.get("PULX_WHEEL_PLATFORM")
            if platform:
                self.plat_name = platform
            bdist_wheel.finalize_options(self)
            self.root_is_pure = False

    commands["bdist_wheel"] = PlatformWheel

setup(cmdclass=commands, distclass=BinaryDistribution)
