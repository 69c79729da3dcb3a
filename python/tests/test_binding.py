"""The binding without a device: layouts, prototypes, loads, preview,
generators, errors."""

import ctypes
import enum
import gc
import os
import re
import struct
import subprocess
import sys
import unittest

import pulx
from pulx import _native

DATA = os.environ.get("PULX_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data"))
HEADER = os.environ.get("PULX_HEADER",
                        os.path.join(os.path.dirname(__file__), "..", "..", "include", "pulx", "pulx.h"))

try:
    import numpy
except ImportError:
    numpy = None


def data(*parts):
    return os.path.join(DATA, *parts)


class Layout(unittest.TestCase):
    def test_structures_match_the_c_header(self):
        long_size = ctypes.sizeof(ctypes.c_long)
        self.assertEqual(ctypes.sizeof(pulx.ECG_SIGNAL), 20)
        self.assertEqual(pulx.ECG_SIGNAL.Lead.offset, 16)
        offsets = [pulx.ECG_HEADER.RecordName.offset, pulx.ECG_HEADER.NumberOfSignals.offset,
                   pulx.ECG_HEADER.SamplingFrequency.offset, pulx.ECG_HEADER.NumberOfSamples.offset,
                   pulx.ECG_HEADER.WFDBHeader.offset, pulx.ECG_HEADER.Reserved.offset,
                   pulx.ECG_HEADER.Signal.offset]
        self.assertEqual(offsets, [0, 16, 16 + long_size, 16 + 2 * long_size, 16 + 3 * long_size,
                                   24 + 3 * long_size, 32 + 3 * long_size])
        self.assertEqual(ctypes.sizeof(pulx.ECG_HEADER), 52 + 3 * long_size)
        self.assertEqual(pulx.header_size(2), 116 if long_size == 8 else 104)
        self.assertEqual(ctypes.sizeof(pulx.MODEL_INFORMATION), 32)
        self.assertEqual(pulx.MODEL_INFORMATION.SerialNumber.offset, 16)

    def test_prototypes_name_every_function_of_the_header(self):
        with open(HEADER) as header:
            declared = set(re.findall(r"PULX_API\s+[^;(]*?\b(PULX\w+)\s*\(", header.read()))
        self.assertEqual(len(declared), 30)
        self.assertEqual(declared, set(_native.PROTOTYPES))

    def test_library_exports_every_function(self):
        self.assertEqual(_native.missing_functions(pulx.lib), [])

    def test_version(self):
        self.assertEqual(pulx.version_number(), 0x01000702)
        self.assertEqual(pulx.version(), "1.0.7.2")


class Records(unittest.TestCase):
    def test_record_100_loads_and_previews(self):
        with pulx.load_mit(data("wfdb", "100.hea")) as record:
            self.assertEqual(record.name, "100")
            self.assertEqual(record.sampling_frequency, 360)
            self.assertEqual(record.number_of_samples, 650000)
            self.assertTrue(record.is_wfdb)
            self.assertEqual(record.signals, [("MLII", pulx.Lead.II), ("V5", pulx.Lead.V5)])
            times, leads = pulx.preview(0, 2, use_numpy=False)
            self.assertEqual(len(times), 720)
            self.assertAlmostEqual(times[1], 1 / 360)
            first = dict(zip(pulx.LEAD_NAMES, leads[0]))
            self.assertAlmostEqual(first["I"], 0.0)
            self.assertAlmostEqual(first["II"], (995 - 1024) / 200)
            self.assertAlmostEqual(first["V5"], (1011 - 1024) / 200)
            self.assertAlmostEqual(first["aVR"], -(first["I"] + first["II"]) / 2)

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_preview_as_numpy_arrays(self):
        with pulx.load_mit(data("wfdb", "100.hea")):
            result = pulx.preview(1, 1)
        self.assertIsInstance(result.leads, numpy.ndarray)
        self.assertEqual(result.leads.shape, (360, 12))
        self.assertAlmostEqual(float(result.times[0]), 1.0)

    def test_preview_as_lists_without_numpy(self):
        with pulx.load_atlas("ANE20000"):
            result = pulx.preview(0, 1, use_numpy=False)
        self.assertIsInstance(result.leads, list)
        self.assertEqual(len(result.leads), 1000)
        self.assertEqual(len(result.leads[0]), 12)

    def test_choosing_leads(self):
        with pulx.load_mit(data("wfdb", "100.hea")) as record:
            record.set_lead("mlii", "V1")
            record.set_lead(1, pulx.Lead.NONE)
            record.apply_leads()
            self.assertEqual(record.signals[0].lead, pulx.Lead.V1)
            first = dict(zip(pulx.LEAD_NAMES, pulx.preview(0, 1, use_numpy=False).leads[0]))
            self.assertAlmostEqual(first["V1"], -0.145)
            self.assertAlmostEqual(first["II"], 0.0)
            self.assertAlmostEqual(first["V5"], 0.0)
            with self.assertRaises(KeyError):
                record.set_lead("V9", "I")
            with self.assertRaises(IndexError):
                record.set_lead(2, "I")

    def test_atlas_by_name_and_number(self):
        with pulx.load_atlas("ma1_015") as record:
            self.assertEqual(record.name, "MA1_015")
            self.assertEqual(record.number_of_samples, 15920)
            self.assertFalse(record.is_wfdb)
        with pulx.load_atlas(113, "hf_25") as record:
            self.assertEqual(record.name, "MA1_115")
            self.assertEqual(len(record.signals), 8)
        self.assertEqual(len(pulx.ATLAS_RECORDS), 119)
        for number in (0, 18, 19, 118):
            with pulx.load_atlas(number) as record:
                self.assertEqual(record.name, pulx.ATLAS_RECORDS[number])
        with self.assertRaises(KeyError):
            pulx.load_atlas("NOPE")
        with self.assertRaises(pulx.NotFoundError) as caught:
            pulx.load_atlas("FOO")
        self.assertIsInstance(caught.exception, pulx.PulxError)
        self.assertEqual(str(caught.exception), "no atlas record 'FOO' (pulx.ATLAS_RECORDS lists them)")
        with self.assertRaises(pulx.NotFoundError):
            pulx.load_atlas("ANE20000", "LOUD")
        with self.assertRaises(pulx.PulxError):
            pulx.load_atlas(119)
        with self.assertRaises(pulx.PulxError):
            pulx.load_atlas(0, 15)

    def test_file_formats(self):
        for load, name in ((pulx.load_aha, "aha_1001.txt"), (pulx.load_aha, "aha_1001.ecg"),
                           (pulx.load_cse, "cse_mo1_001.dcd"), (pulx.load_cse, "cse_mo1_001.txt"),
                           (pulx.load_nordavik, "nordavik_demo.txt")):
            with load(data("loaders", name)) as record:
                self.assertGreater(record.number_of_samples, 0, name)
                self.assertGreater(len(pulx.preview(0, 1, use_numpy=False).times), 0, name)

    def test_failures_raise(self):
        with self.assertRaises(FileNotFoundError):
            pulx.load_mit(data("wfdb", "no_such_record.hea"))
        with self.assertRaises(pulx.MissingFileError) as caught:
            pulx.load_aha(data("loaders", "no_such_file.txt"))
        self.assertEqual(caught.exception.filename, data("loaders", "no_such_file.txt"))
        with pulx.load_mit(data("wfdb", "100.hea")) as record:
            for signal, lead in (("V9", "I"), (2, "I"), ("MLII", "V7")):
                with self.assertRaises(pulx.NotFoundError):
                    record.set_lead(signal, lead)
        with self.assertRaises(pulx.PulxError):
            pulx.load_mit(data("wfdb", "100.dat"))  # not a header
        with self.assertRaises(pulx.PulxError):
            pulx.load_mit(data("wfdb", "1003.hea"))  # its signal file is missing
        with self.assertRaises(pulx.PulxError):
            pulx.load_aha(data("wfdb", "100.hea"))  # neither .txt nor .ecg

    def test_a_freed_record_cannot_be_used(self):
        record = pulx.load_atlas(0)
        record.close()
        record.close()
        with self.assertRaises(ValueError):
            record.name
        self.assertIn("freed", repr(record))


class Generators(unittest.TestCase):
    def test_every_generator_loads_and_previews(self):
        # (load, seconds to look at, least peak to peak on lead I)
        for load, seconds, swing in ((lambda: pulx.load_sine(10, 1), 1, 0.9),
                                     (lambda: pulx.load_triangle(5, 2), 1, 1.9),
                                     (lambda: pulx.load_square(2, 1.5), 1, 1.4),
                                     (lambda: pulx.load_rectangle_pulse(100, 1, 1), 1, 0.9),
                                     (lambda: pulx.load_triangle_pulse(100, 2, 1), 1, 0.9),
                                     (lambda: pulx.load_calibration(2, 1), 1, 0.9),
                                     (pulx.load_auto_calibration, 10, 0.15)):  # 0 mV, then 0.2 mV
            load()
            times, leads = pulx.preview(0, seconds, use_numpy=False)
            self.assertEqual(len(times), seconds * round(1 / times[1]))  # the calibration wave is 360 Hz
            lead_i = [row[0] for row in leads]
            self.assertGreater(max(lead_i) - min(lead_i), swing)

    def test_generators_return_waveforms_usable_in_with(self):
        with pulx.load_sine(10, 1.0) as wave:
            self.assertIsInstance(wave, pulx.Waveform)
            self.assertEqual(wave.name, "sine 10 Hz 1 mV")
            self.assertIsNone(wave.seconds)
        with pulx.load_waveform_ex(pulx.Shape.SQUARE, 5, [1] * 8) as limited:
            self.assertEqual(limited, [1] * 8)
            self.assertIsInstance(limited.waveform, pulx.Waveform)
        with pulx.load_auto_calibration() as wave:
            self.assertEqual(wave.name, "auto-calibration staircase")
        with self.assertRaises(pulx.ArgumentError):
            pulx.load_waveform_ex(pulx.Shape.SINE, 10, [1, 2])

    def test_sine_peak_to_peak(self):
        pulx.load_sine(10, 1.0)
        lead_i = [row[0] for row in pulx.preview(0, 1, use_numpy=False).leads]
        self.assertAlmostEqual(max(lead_i) - min(lead_i), 1.0, places=2)

    def test_waveform_ex_returns_the_limited_amplitudes(self):
        limited = pulx.load_waveform_ex(pulx.Shape.SINE, 10, [1, 2, 3, 20, -20, 0, 0.5, -0.5])
        self.assertEqual(limited, [1, 2, 3, 10, -10, 0, 0.5, -0.5])
        with self.assertRaises(ValueError):
            pulx.load_waveform_ex(pulx.Shape.SINE, 10, [1, 2])

    def test_preview_callback_survives_garbage_collection(self):
        # The preview's trampoline lives for the call; collecting in between
        # must not matter.
        pulx.load_sine(1, 1)
        for _ in range(3):
            gc.collect()
            self.assertEqual(len(pulx.preview(0, 1, use_numpy=False).times), 1000)


if __name__ == "__main__":
    unittest.main()


class WithoutTheLibrary(unittest.TestCase):
    def test_import_and_reading_need_no_libpulx(self):
        # The library is loaded by the first device call: with no libpulx to
        # find, the package imports and reads, and that call says why.
        code = ("import pulx\n"
                "r = pulx.rdrecord(%r, sampto=3600)\n"
                "a = pulx.rdann(%r, 'atr', sampto=3600)\n"
                "print(r.p_signal.shape, a.ann_len)\n"
                "try:\n    pulx.version()\nexcept OSError as error:\n    print('no library:', 'PULX_LIBRARY' in str(error))\n"
                % (data("wfdb", "100"), data("wfdb", "100")))
        environment = dict(os.environ, PULX_LIBRARY=os.path.join(DATA, "no-such-libpulx.so"))
        done = subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True,
                              timeout=600)  # a bound on a hang only
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "(3600, 2) 14\nno library: True\n")


class Documented(unittest.TestCase):
    def test_every_public_callable_has_a_docstring(self):
        missing = []
        for name in pulx.__all__:
            value = getattr(pulx, name)
            if callable(value) and not isinstance(value, enum.EnumMeta) and not (value.__doc__ or "").strip():
                missing.append(name)
            if isinstance(value, type):
                for attribute, member in vars(value).items():
                    if not attribute.startswith("_") and callable(member) and not (member.__doc__ or "").strip():
                        missing.append("%s.%s" % (name, attribute))
        self.assertEqual(missing, [])
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(pulx.__file__), "py.typed")))


class PortInUse(unittest.TestCase):
    """The binding's own reading of the library's lock files, on a private
    folder instead of /dev and /var/lock."""

    def setUp(self):
        import tempfile
        self.folder = tempfile.mkdtemp(prefix="pulx-binding-")
        self.saved = (pulx.PORT_PATH_PATTERN, pulx.LOCK_FILE_PATTERN)
        pulx.PORT_PATH_PATTERN = os.path.join(self.folder, "ttyACM%d")
        pulx.LOCK_FILE_PATTERN = os.path.join(self.folder, "nordavik.ACM%d.lock")
        self.owner = subprocess.Popen(["sleep", "60"])

    def tearDown(self):
        import shutil
        pulx.PORT_PATH_PATTERN, pulx.LOCK_FILE_PATTERN = self.saved
        self.owner.kill()
        self.owner.wait()
        shutil.rmtree(self.folder)

    def port(self, number, lock=None):
        open(pulx.PORT_PATH_PATTERN % number, "w").close()
        if lock is not None:
            with open(pulx.LOCK_FILE_PATTERN % number, "wb") as out:
                out.write(lock)

    @unittest.skipUnless(sys.platform.startswith("linux"), "lock files are the Linux library's")
    def test_a_live_owner_is_named_as_the_library_names_it(self):
        ended = subprocess.Popen(["true"])
        ended.wait()
        self.port(1, struct.pack("=i", ended.pid))       # stale
        self.port(2, b"ab")                              # no process id
        self.port(3, struct.pack("=i", os.getpid()))     # this process: no other owner
        self.port(5, struct.pack("=i", self.owner.pid))  # held
        os.symlink(pulx.LOCK_FILE_PATTERN % 5, pulx.LOCK_FILE_PATTERN % 6)
        self.port(6)                                     # a link in its place names nobody here
        with open(pulx.LOCK_FILE_PATTERN % 7, "wb") as out:  # held, but no port 7
            out.write(struct.pack("=i", self.owner.pid))
        for number in (1, 2, 3, 4, 6, 7):
            self.assertIsNone(pulx.port_in_use(number), number)
        expected = "port 5 is in use by process %d (lock file %s)" % (self.owner.pid, pulx.LOCK_FILE_PATTERN % 5)
        self.assertEqual(pulx.port_in_use(5), expected)
        self.assertEqual(pulx.port_in_use(-1), expected)
