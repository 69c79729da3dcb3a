"""The virtual simulator for the binding's tests: the pulx-sim program (its
path in the environment variable PULX_SIM) publishing its port as
/dev/ttyACM<N>, where the library looks. That needs write access to /dev
(root); without it, or without PULX_SIM, the device tests are skipped."""

import os
import select
import signal
import subprocess
import unittest


def unavailable():
    """Why the simulator cannot be used here, or None."""
    program = os.environ.get("PULX_SIM")
    if not program or not os.access(program, os.X_OK):
        return "PULX_SIM does not name the pulx-sim program"
    if not os.access("/dev", os.W_OK):
        return "the simulator's port needs write access to /dev (run as root)"
    return None


def skip_without_simulator(cls):
    reason = unavailable()
    return unittest.skip(reason)(cls) if reason else cls


class VirtualSimulator:
    """pulx-sim on a free /dev/ttyACM<N> for the length of a with block.
    summary holds what it printed when it ended (its counters)."""

    def __init__(self, *options):
        self.options = list(options)
        self.port = None
        self.process = None
        self.summary = ""

    _next = 60

    def __enter__(self):
        # A fresh number each time: a port name just given up is not reused.
        numbers = list(range(VirtualSimulator._next, 100)) + list(range(60, VirtualSimulator._next))
        for number in numbers:
            if not os.path.lexists("/dev/ttyACM%d" % number):
                break
        else:
            raise RuntimeError("no free /dev/ttyACM<N> between 60 and 99")
        self.process = subprocess.Popen([os.environ["PULX_SIM"], "--link", "/dev/ttyACM%d" % number] + self.options,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        line = self.process.stdout.readline().strip() if ready else ""
        if line != "/dev/ttyACM%d" % number:
            self.process.kill()
            raise RuntimeError("pulx-sim did not start: %r %s" % (line, self.process.stderr.read()))
        self.port = number
        VirtualSimulator._next = 60 + (number - 60 + 1) % 40
        return self

    def unplug(self):
        """The device goes away: its port disappears (SIGUSR1)."""
        self.process.send_signal(signal.SIGUSR1)

    def plug(self):
        """The device comes back on the same port (SIGUSR2)."""
        self.process.send_signal(signal.SIGUSR2)

    def stop(self):
        """Ends the simulator (SIGTERM) and keeps its closing report."""
        if self.process is not None:
            self.process.send_signal(signal.SIGTERM)
            out, _ = self.process.communicate(timeout=60)
            self.summary = out
            self.process = None

    def counter(self, name):
        """A counter of the closing report ("frames played", ...)."""
        for line in self.summary.splitlines():
            key, _, value = line.strip().partition(":")
            if key == name:
                return int(value.split()[0])
        raise KeyError(name)

    def __exit__(self, *exc):
        self.stop()
        return False
