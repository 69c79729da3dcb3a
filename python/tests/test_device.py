"""The binding against the virtual simulator: connection, identity, output
with callbacks (kept alive by the binding), the delay callback and the
synchronisation signal."""

import gc
import os
import struct
import subprocess
import sys
import threading
import time
import unittest

import pulx
from simulator import VirtualSimulator, skip_without_simulator


@skip_without_simulator
class Device(unittest.TestCase):
    def test_connect_identify_and_free(self):
        with VirtualSimulator("--bits", "16") as sim:
            with pulx.connect(sim.port, 5000) as device:
                model, serial = device.information()
                self.assertEqual(model, "PULX 2.0")
                self.assertEqual(device.model_name, "PULX 2.0")
                self.assertTrue(serial)
                self.assertEqual(device.serial_number, serial)
                self.assertIsInstance(pulx.lib.PULXGetSerialNumber(), bytes)
            sim.stop()
            self.assertGreaterEqual(sim.counter("commands"), 2)

    def test_no_device_raises(self):
        with VirtualSimulator() as sim:
            with self.assertRaises(pulx.PulxError):
                pulx.connect(sim.port + 1, 300)

    def test_init_reports_the_connection(self):
        connected = threading.Event()
        with VirtualSimulator():
            # The connection manager searches every port; the callback is
            # held by the binding only.
            with pulx.init(lambda ok: ok and connected.set()) as device:
                gc.collect()
                self.assertTrue(connected.wait(10))
                self.assertTrue(device.serial_number)

    def test_output_reports_reach_a_collected_callback(self):
        reports = []
        with VirtualSimulator() as sim:
            with pulx.connect(sim.port, 5000):
                with pulx.load_atlas("CAL20000"):
                    # Only the binding holds the callback: the lambda's frame
                    # is gone and the garbage collector runs meanwhile.
                    pulx.output(0, on_signal=lambda t, pos, leads, end: reports.append((t, pos, leads, end)))
                    for _ in range(15):
                        gc.collect()
                        time.sleep(0.1)
                    self.assertTrue(pulx.is_outputting())
                    pulx.stop()
                    self.assertFalse(pulx.is_outputting())
            sim.stop()
            self.assertGreater(sim.counter("frames played"), 1000)
            self.assertEqual(sim.counter("underruns"), 0)
        self.assertGreater(len(reports), 1000)
        self.assertTrue(reports[-1][3])
        self.assertFalse(any(end for _, _, _, end in reports[:-1]))
        self.assertAlmostEqual(reports[1][0] - reports[0][0], 0.001)
        self.assertEqual(len(reports[0][2]), 12)
        self.assertAlmostEqual(max(leads[0] for _, _, leads, _ in reports), 2.0, delta=0.05)

    def test_delay_callback_hears_underruns(self):
        # Runs before the output test (alphabetical order): a run on a slow
        # device must leave nothing behind for the next one.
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


    def test_play_follows_a_run_to_its_end(self):
        with VirtualSimulator() as sim:
            with pulx.connect(sim.port, 5000):
                with pulx.load_atlas("ANE20002") as record:
                    result = pulx.play(0, seconds=1, record=record, timeout=10)
            sim.stop()
        self.assertGreaterEqual(result.frames, 1000)
        self.assertEqual(result.delays, [])
        self.assertGreaterEqual(sim.counter("frames played"), result.frames)

    def test_play_raises_when_the_device_stops_taking_data(self):
        # A stall (the device asks for nothing more), a slow consumer (it
        # takes 64 bytes per 100 ms: nothing it could play in time) and an
        # unplug each end the run early; the first two after the library has
        # reported the device behind, within the stall limit.
        cases = [("stall", True, "stopped taking data"), ("slow-consumer", True, "stopped taking data"),
                 ("unplug-mid-burst", False, "went away")]
        for fault, stalled, words in cases:
            with self.subTest(fault=fault):
                with VirtualSimulator("--fault", fault) as sim:
                    with pulx.connect(sim.port, 5000):
                        with pulx.load_atlas("ANE20002") as record:
                            started = time.monotonic()
                            with self.assertRaises(pulx.OutputEndedEarly) as caught:
                                pulx.play(0, seconds=3, record=record, timeout=10)
                            elapsed = time.monotonic() - started
                    sim.stop()
                error = caught.exception
                self.assertIsInstance(error, pulx.PulxError)
                self.assertIn("the device %s at 0:00." % words, str(error))
                self.assertIn("%d of 3000 frames taken" % error.frames, str(error))
                self.assertEqual(error.stalled, stalled)
                self.assertEqual(error.frames_asked, 3000)
                self.assertLess(elapsed, 3.0 + 2.0)
                played = sim.counter("frames played")
                if fault == "stall":
                    self.assertEqual(played, error.frames)  # what it took it played
                elif fault == "slow-consumer":
                    self.assertLessEqual(played, error.frames)
                else:
                    # A device that goes away ends the run at once: the
                    # reports, paced by the host's clock, may stand up to a
                    # burst (250 frames) behind what it had played.
                    self.assertLessEqual(played, error.frames + 250)
                self.assertGreater(error.frames, 0)

    def test_every_fault_switch_ends_in_a_result(self):
        # Each fault switch of the simulator, through the binding: a device
        # that cannot be identified is not connected, one that stops taking
        # data or goes away ends the run early with the reason, and the rest
        # play the time asked for.
        refused = {"no-identify", "wrong-identify"}
        ended = {"stall": "stopped taking data", "slow-consumer": "stopped taking data",
                 "unplug-mid-burst": "went away"}
        faults = subprocess.run([os.environ["PULX_SIM"], "--fault", "list"], capture_output=True,
                                text=True, check=True).stdout.split()
        self.assertIn("stall", faults)
        for fault in faults:
            with self.subTest(fault=fault):
                with VirtualSimulator("--fault", fault) as sim:
                    if fault in refused:
                        with self.assertRaises(pulx.PulxError):
                            pulx.connect(sim.port, 1500)
                        continue
                    with pulx.connect(sim.port, 5000):
                        with pulx.load_atlas("ANE20002") as record:
                            if fault in ended:
                                with self.assertRaises(pulx.OutputEndedEarly) as caught:
                                    pulx.play(0, seconds=1, record=record, timeout=10)
                                self.assertIn(ended[fault], str(caught.exception))
                            else:
                                result = pulx.play(0, seconds=1, record=record, timeout=10)
                                self.assertGreaterEqual(result.frames, 1000)

    def test_synchronisation_signal_holds_the_output(self):
        with VirtualSimulator() as sim:
            with pulx.connect(sim.port, 5000):
                with pulx.load_atlas("ANE20000"):
                    sync = pulx.SyncSignal()
                    sync.install()
                    sync.reset()
                    pulx.output(0)
                    time.sleep(0.7)
                    pulx.stop()
                    pulx.SyncSignal.uninstall()
            sim.stop()
            self.assertEqual(sim.counter("frames played"), 0)

    def test_output_without_device_raises(self):
        with pulx.load_atlas("ANE20000"):
            with self.assertRaises(pulx.PulxError):
                pulx.output(0)

    def test_a_port_held_by_another_process_is_named(self):
        # The lock file of the simulator's port names a live child of this
        # test: the library passes the port over as in use, and the binding
        # says so in the library's words (which its trace shows in a process
        # of its own, PULX_DEBUG being read once per process).
        with VirtualSimulator() as sim:
            owner = subprocess.Popen(["sleep", "60"])
            lock = pulx.LOCK_FILE_PATTERN % sim.port
            expected = "port %d is in use by process %d (lock file %s)" % (sim.port, owner.pid, lock)
            try:
                descriptor = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                os.write(descriptor, struct.pack("=i", owner.pid))
                os.close(descriptor)
                with self.assertRaises(pulx.PulxError) as caught:
                    pulx.connect(sim.port, 1500)
                self.assertEqual(str(caught.exception), expected)
                traced = subprocess.run(
                    [sys.executable, "-c", "import pulx; pulx.connect(%d, 1500)" % sim.port],
                    env=dict(os.environ, PULX_DEBUG="error"), capture_output=True, text=True, timeout=60)
                self.assertIn("] PULXConnect: " + expected + "\n", traced.stderr)
                self.assertIn("pulx.PulxError: " + expected, traced.stderr)
            finally:
                owner.kill()
                owner.wait()
            # Its owner gone, the lock is stale and taken over.
            with pulx.connect(sim.port, 5000):
                pass
            self.assertFalse(os.path.exists(lock))


if __name__ == "__main__":
    unittest.main()
