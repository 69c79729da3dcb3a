"""The binding against the virtual simulator: connection, identity, output
with callbacks (kept alive by the binding), the delay callback and the
synchronisation signal."""

import gc
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pulx
from simulator import VirtualSimulator, skip_without_simulator

DATA = os.environ.get("PULX_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data"))


# How long a test waits for what it checks: enough for a sanitizer build on a
# busy two-core machine. How fast things happen is measured in bench/.
WAIT = 30
WAIT_MS = WAIT * 1000


def wait_for(condition, seconds=WAIT):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)
    return condition()


@skip_without_simulator
class Device(unittest.TestCase):
    def test_connect_identify_and_free(self):
        with VirtualSimulator("--bits", "16") as sim:
            with pulx.connect(sim.port, WAIT_MS) as device:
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
            with pulx.connect(sim.port, WAIT_MS):
                with pulx.load_atlas("CAL20000"):
                    # Only the binding holds the callback: the lambda's frame
                    # is gone and the garbage collector runs meanwhile.
                    pulx.output(0, on_signal=lambda t, pos, leads, end: reports.append((t, pos, leads, end)))
                    deadline = time.monotonic() + WAIT
                    while len(reports) <= 1100 and time.monotonic() < deadline:
                        gc.collect()
                        time.sleep(0.1)
                    self.assertTrue(pulx.is_outputting())
                    pulx.stop()
                    self.assertFalse(pulx.is_outputting())
            sim.stop()
            # (How often a busy machine lets it run dry is bench_playback's figure.)
            self.assertGreater(sim.counter("frames played"), 1000)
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
            with pulx.connect(sim.port, WAIT_MS):
                with pulx.load_atlas("ANE20000"):
                    pulx.output(0, on_delay=delays.append)
                    wait_for(lambda: delays)
                    pulx.stop()
        self.assertTrue(delays)
        self.assertGreater(delays[0], 0)


    def test_play_follows_a_run_to_its_end(self):
        with VirtualSimulator() as sim:
            with pulx.connect(sim.port, WAIT_MS):
                with pulx.load_atlas("ANE20002") as record:
                    result = pulx.play(0, seconds=1, record=record, timeout=WAIT)
            sim.stop()
        self.assertGreaterEqual(result.frames, 1000)
        # (result.delays: the device's reports of running dry, which a busy
        # machine may cause; bench_playback counts them.)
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
                    with pulx.connect(sim.port, WAIT_MS):
                        with pulx.load_atlas("ANE20002") as record:
                            started = time.monotonic()
                            with self.assertRaises(pulx.OutputEndedEarly) as caught:
                                pulx.play(0, seconds=3, record=record, timeout=WAIT)
                            elapsed = time.monotonic() - started
                    sim.stop()
                error = caught.exception
                self.assertIsInstance(error, pulx.PulxError)
                self.assertIn("the device %s at 0:00." % words, str(error))
                self.assertIn("%d of 3000 frames taken" % error.frames, str(error))
                self.assertEqual(error.stalled, stalled)
                self.assertEqual(error.frames_asked, 3000)
                self.assertLess(elapsed, 3.0 + WAIT)  # not the run's time-out
                played = sim.counter("frames played")
                # The frames taken are those the device's requests showed
                # played: never more than it played.
                self.assertLessEqual(error.frames, played)
                if fault != "unplug-mid-burst":
                    # It played the burst it was sent last without asking
                    # again (a slow consumer not even that: 0 of 0).
                    self.assertLessEqual(played, error.frames + 250)
                else:
                    # A device that goes away ends the run at once: the
                    # reports, paced by the host's clock from the device's
                    # first request that shows a burst played, stand up to a
                    # burst (250 frames) behind that request, and the device
                    # played on from it until it went.
                    self.assertLessEqual(played, error.frames + 2 * 250)

    def test_every_fault_switch_ends_in_a_result(self):
        # Each fault switch of the simulator, through the binding: a device
        # that cannot be identified is not connected, one that stops taking
        # data or goes away ends the run early with the reason, and the rest
        # play the time asked for.
        refused = {"no-identify", "wrong-identify", "deaf"}
        # Unplugged during the connection's record read: gone before the
        # output starts (or before the connection is made).
        gone = {"update-unplug"}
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
                    if fault in gone:
                        with self.assertRaises(pulx.PulxError):
                            with pulx.connect(sim.port, WAIT_MS):
                                with pulx.load_atlas("ANE20002") as record:
                                    pulx.play(0, seconds=1, record=record, timeout=WAIT)
                        continue
                    with pulx.connect(sim.port, WAIT_MS):
                        with pulx.load_atlas("ANE20002") as record:
                            if fault in ended:
                                with self.assertRaises(pulx.OutputEndedEarly) as caught:
                                    pulx.play(0, seconds=1, record=record, timeout=WAIT)
                                self.assertIn(ended[fault], str(caught.exception))
                            else:
                                result = pulx.play(0, seconds=1, record=record, timeout=WAIT)
                                self.assertGreaterEqual(result.frames, 1000)

    def test_synchronisation_signal_holds_the_output(self):
        with VirtualSimulator() as sim:
            with pulx.connect(sim.port, WAIT_MS):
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
                self.assertIn("pulx.NoDeviceError: " + expected, traced.stderr)
            finally:
                owner.kill()
                owner.wait()
            # Its owner gone, the lock is stale and taken over.
            with pulx.connect(sim.port, WAIT_MS):
                pass
            self.assertFalse(os.path.exists(lock))


@skip_without_simulator
class DeviceObject(unittest.TestCase):
    """pulx.Device: connecting by port, serial or any port, status,
    connection events, play, stream and stop."""

    def test_status_tells_the_dac_width_where_the_serial_does(self):
        # (simulator options, serial's start, DAC bits): the newer serial
        # layout names the width, a device without a record has 12-bit DACs,
        # the older layout does not say.
        cases = [(("--bits", "16"), "NAB21", 16), ((), "NAB20", 12), (("--serial-layout", "older"), "N", None),
                 (("--no-record",), "NP", 12)]
        for options, serial, bits in cases:
            with self.subTest(options=options):
                with VirtualSimulator(*options) as sim:
                    with pulx.Device(port=sim.port) as dev:
                        status = dev.status
                        self.assertEqual((status.connected, status.port, status.model, status.dac_bits,
                                          status.playing), (True, sim.port, "PULX 2.0", bits, False))
                        self.assertTrue(status.serial.startswith(serial), status.serial)
                    self.assertFalse(dev.status.connected)

    def test_play_a_record_read_in_python_and_a_record_file(self):
        record = pulx.rdrecord(os.path.join(DATA, "wfdb", "100"), sampto=720)
        reports = []
        with VirtualSimulator() as sim:
            with pulx.Device(port=sim.port) as dev:
                result = dev.play(record, on_report=reports.append)
                # Every report carries the record's value at its position:
                # MLII plays on II, V5 on V5.
                for report in reports[:-1]:
                    row = record.p_signal[int(round(report.position * 360))]
                    self.assertAlmostEqual(report.lead("II"), row[0], places=9)
                    self.assertAlmostEqual(report.lead("v5"), row[1], places=9)
                mapped = []
                dev.play(os.path.join(DATA, "wfdb", "100"), seconds=0.5, leads={"V5": "V1"}, on_report=mapped.append)
            sim.stop()
        self.assertEqual(result.frames, 720)
        self.assertTrue(reports[-1].end)
        self.assertEqual(len(reports), 721)
        self.assertGreaterEqual(sim.counter("frames played"), 720)
        self.assertAlmostEqual(mapped[0].lead("V1"), (1011 - 1024) / 200)
        self.assertEqual(mapped[0].lead("V5"), 0.0)
        self.assertEqual(sim.counter("underruns"), 0)

    def test_every_kind_of_source_plays_and_noise_is_chosen(self):
        loaders = os.path.join(DATA, "loaders")

        def lead_i(source, **options):
            reports = []
            result = dev.play(source, seconds=0.3, on_report=reports.append, **options)
            self.assertGreater(result.frames, 0, source)
            return [round(r.leads[0], 9) for r in reports[:-1]][:250]

        with VirtualSimulator() as sim:
            with pulx.Device(port=sim.port) as dev:
                lead_i(os.path.join(loaders, "aha_1001.txt"))
                lead_i(os.path.join(loaders, "nordavik_demo.txt"), format="nordavik")
                lead_i("rect-pulse:100:2:1")
                lead_i(pulx.load_triangle(5, 1))
                # The noise of "atlas:NAME+NOISE" plays unless noise=False; a
                # CSE record plays an atlas noise given by name.
                self.assertNotEqual(lead_i("atlas:MA1_001+50HZ"), lead_i("atlas:MA1_001+50HZ", noise=False))
                self.assertEqual(lead_i("atlas:MA1_001+50HZ", noise=False), lead_i("atlas:MA1_001"))
                cse = os.path.join(loaders, "cse_mo1_001.dcd")
                self.assertNotEqual(lead_i(cse, noise="50HZ"), lead_i(cse))

    def test_stream_yields_the_reports_and_stops_the_output_when_left(self):
        with VirtualSimulator() as sim:
            with pulx.Device(port=sim.port) as dev:
                stream = dev.stream("atlas:CAL20000", seconds=0.5)
                reports = list(stream)
                self.assertTrue(reports[-1].end)
                self.assertFalse(any(r.end for r in reports[:-1]))
                self.assertGreaterEqual(stream.result.frames, 500)
                self.assertAlmostEqual(reports[1].time - reports[0].time, 0.001)
                self.assertEqual(len(reports[0].leads), 12)
                for report in dev.stream("sine:5:1", loop=True):
                    if report.time >= 0.3:
                        break
                gc.collect()
                self.assertTrue(wait_for(lambda: not pulx.is_outputting(), 5))
                with dev.stream("atlas:CAL20000") as reports:
                    first = next(reports)
                self.assertEqual(first.time, 0.0)
                self.assertFalse(pulx.is_outputting())

    def test_stop_from_a_report_and_from_another_thread(self):
        with VirtualSimulator() as sim:
            with pulx.Device(port=sim.port) as dev:
                def on_report(report):
                    if report.time >= 0.3:
                        dev.stop()
                result = dev.play("atlas:CAL20000", on_report=on_report)
                self.assertLess(result.seconds, 1.0)
                # Stopped from another thread once 0.5 s have been reported.
                reported = []
                timer = threading.Thread(target=lambda: wait_for(lambda: reported and reported[-1] >= 0.5) and dev.stop())
                timer.start()
                started = time.monotonic()
                result = dev.play("atlas:ANE20000", loop=True, on_report=lambda report: reported.append(report.time))
                timer.join()
                self.assertLess(time.monotonic() - started, WAIT)
                self.assertGreater(result.frames, 300)

    def test_a_run_that_ends_early_raises_through_play_and_stream(self):
        with VirtualSimulator("--fault", "stall") as sim:
            with pulx.Device(port=sim.port) as dev:
                with self.assertRaises(pulx.OutputEndedEarly) as caught:
                    dev.play("atlas:ANE20002", seconds=3)
                self.assertIn("stopped taking data", str(caught.exception))
                reports = []
                with self.assertRaises(pulx.OutputEndedEarly):
                    for report in dev.stream("atlas:ANE20002", seconds=3):
                        reports.append(report)
                self.assertTrue(reports[-1].end)

    def test_a_run_past_what_a_short_signal_file_holds_raises(self):
        # Record 100's header promising 1440 frames (4 s) of a signal file
        # that holds 1080 (3 s): played to its end, its last 360 samples play
        # 0 mV; half a second plays what the file holds.
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(DATA, "wfdb", "100.hea")) as source:
                header = source.read().replace("650000", "1440", 1).replace("100.dat", "short.dat")
            with open(os.path.join(folder, "short.hea"), "w") as out:
                out.write(header)
            with open(os.path.join(DATA, "wfdb", "100.dat"), "rb") as source, \
                    open(os.path.join(folder, "short.dat"), "wb") as out:
                out.write(source.read(3 * 1080))
            path = os.path.join(folder, "short.hea")
            expected = "360 samples played as 0 mV: short.dat holds 1080 of 1440 frames"
            with VirtualSimulator() as sim:
                with pulx.Device(port=sim.port) as dev:
                    self.assertGreaterEqual(dev.play(path, seconds=0.5).frames, 180)
                    with self.assertRaises(pulx.RecordError) as caught:
                        dev.play(path)
                    self.assertEqual(str(caught.exception), expected)
                    reports = []
                    with self.assertRaises(pulx.RecordError) as caught:
                        for report in dev.stream(path):
                            reports.append(report)
                    self.assertEqual(str(caught.exception), expected)
                    self.assertTrue(reports[-1].end)

    def test_a_fixed_port_is_looked_for_again_after_a_loss(self):
        # The library's callback alone would search every port after the
        # loss and find the other simulator; the device comes back on its own.
        events = []
        with VirtualSimulator() as ours, VirtualSimulator("--bits", "16") as other:
            with pulx.Device(port=ours.port, on_connection=events.append) as dev:
                self.assertEqual(events, [True])
                ours.unplug()
                self.assertTrue(wait_for(lambda: events == [True, False]), events)
                time.sleep(3)  # the manager searches about once a second
                self.assertEqual(events, [True, False])
                self.assertFalse(dev.status.connected)
                ours.plug()
                self.assertTrue(wait_for(lambda: events == [True, False, True]), events)
                status = dev.status
                self.assertEqual((status.connected, status.port, status.dac_bits), (True, ours.port, 12))
                self.assertGreaterEqual(dev.play("atlas:ANE20000", seconds=0.3).frames, 300)
            other.stop()
            self.assertEqual(other.counter("commands"), 0)

    def test_a_device_is_chosen_by_its_serial_number(self):
        with VirtualSimulator() as first, VirtualSimulator("--bits", "16") as second:
            with pulx.Device(port=second.port) as dev:
                wanted = dev.status.serial
            with pulx.Device(serial=wanted.lower(), timeout=WAIT) as dev:
                self.assertEqual((dev.status.port, dev.status.serial), (second.port, wanted))
            with self.assertRaises(pulx.NoDeviceError) as caught:
                pulx.Device(serial="NZZ0000-000000", timeout=1)
            self.assertIn("port %d: serial %s" % (second.port, wanted), str(caught.exception))
            self.assertIn("port %d: serial " % first.port, str(caught.exception))

    def test_any_port_reports_the_connection(self):
        events = []
        with VirtualSimulator():
            with pulx.Device(on_connection=events.append, timeout=WAIT) as dev:
                self.assertEqual(events, [True])
                self.assertTrue(dev.status.connected)
                self.assertIsNotNone(dev.status.port)

    def test_failures_raise_the_documented_errors(self):
        with VirtualSimulator() as sim:
            with self.assertRaises(pulx.NoDeviceError):
                pulx.Device(port=sim.port + 1, timeout=0.3)
            with pulx.Device(port=sim.port) as dev:
                with self.assertRaises(pulx.PulxError):
                    pulx.Device(port=sim.port)
                old = pulx.load_atlas("ANE20000")
                pulx.load_sine(1, 1)
                cases = [
                    (lambda: dev.play(old, seconds=0.1), pulx.ArgumentError, "not the library's current waveform"),
                    (lambda: dev.play(os.path.join(DATA, "wfdb", "100.hea"), noise="50HZ"), pulx.ArgumentError,
                     "noise applies to atlas and CSE records"),
                    (lambda: dev.play(os.path.join(DATA, "edf", "test_edfann.edf")), pulx.UnsupportedError, "EDF"),
                    (lambda: dev.play("atlas:FOO"), pulx.NotFoundError, "no atlas record 'FOO'"),
                    (lambda: dev.play("sine:5"), pulx.ArgumentError, "sine takes 2 numbers"),
                    (lambda: dev.play(os.path.join(DATA, "wfdb", "nothing.hea")), pulx.MissingFileError, "nothing"),
                    (lambda: dev.play("atlas:ANE20000", start=99), pulx.ArgumentError, "beyond the end"),
                ]
                for call, kind, words in cases:
                    with self.subTest(words=words):
                        with self.assertRaises(kind) as caught:
                            call()
                        self.assertIn(words, str(caught.exception))
                old.close()
            with self.assertRaises(pulx.PulxError):
                dev.play("atlas:ANE20000")


if __name__ == "__main__":
    unittest.main()
