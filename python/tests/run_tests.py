"""Runs the named test modules of the binding and exits as CTest reads it:
0 when they passed, 1 when one failed, 77 (the tests' skip code) when every
test that ran was skipped, so that a machine without the simulator shows the
device tests as skipped rather than passed.

usage: python3 run_tests.py MODULE..."""

import sys
import unittest

SKIPPED = 77


def main(modules):
    suite = unittest.defaultTestLoader.loadTestsFromNames(modules)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        print("every test was skipped: %s" % result.skipped[0][1])
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
