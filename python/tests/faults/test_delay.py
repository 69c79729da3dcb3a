"""The delay callback against a virtual simulator that takes its data too
slowly, so that its FIFO runs dry and it reports the gap. Run in a process of
its own (a separate test): a run on such a device leaves the library's next
run on another device starved for a moment, which the output tests of
test_device.py would see as an underrun."""

import time
import unittest

import pulx
from simulator import VirtualSimulator, skip_without_simulator


@skip_without_simulator
class SlowDevice(unittest.TestCase):
    def test_delay_callback_hears_underruns(self):
        delays = []
        with VirtualSimulator("--fault", "slow-consumer") as sim:
            with pulx.connect(sim.port, 5000):
                with pulx.load_atlas("ANE20000"):
                    pulx.output(0, on_delay=delays.append)
                    deadline = time.monotonic() + 10
                    while not delays and time.monotonic() < deadline:
                        time.sleep(0.1)
                    pulx.stop()
        self.assertTrue(delays)
        self.assertGreater(delays[0], 0)


if __name__ == "__main__":
    unittest.main()
