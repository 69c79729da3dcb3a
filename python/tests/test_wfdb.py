"""WFDB records and annotations read with wfdb-python's calls (pulx.rdrecord,
pulx.rdheader, pulx.rdann) through the library's readers, checked against
the fixtures' own bytes, the values PhysioNet's WFDB software wrote into
their headers (initial values, checksums) and WFDB's own readings
(wfdb-reference), not against another reader."""

import datetime
import math
import os
import random
import shutil
import struct
import tempfile
import unittest

import pulx

DATA = os.environ.get("PULX_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data"))

import numpy


def data(*parts):
    return os.path.join(DATA, *parts)


def columns(rows):
    """Per-signal lists of a p_signal or d_signal."""
    return numpy.asarray(rows).T.tolist()


def checksum(values):
    return sum(values) & 0xFFFF


class Record100(unittest.TestCase):
    def test_first_frames_from_the_signal_file_bytes(self):
        # Format 212: the first sample is byte 0 and the low half of byte 1,
        # the second byte 2 and the high half of byte 1.
        with open(data("wfdb", "100.dat"), "rb") as source:
            b0, b1, b2 = source.read(3)
        first, second = b0 | ((b1 & 0x0F) << 8), b2 | ((b1 & 0xF0) << 4)
        self.assertEqual((first, second), (995, 1011))
        record = pulx.rdrecord(data("wfdb", "100"), sampto=3, physical=False)
        self.assertEqual(record.d_signal[0].tolist(), [first, second])
        self.assertEqual((record.d_signal.dtype, record.p_signal), (numpy.int64, None))
        record = pulx.rdrecord(data("wfdb", "100.hea"), sampto=3)
        self.assertEqual(record.p_signal[0].tolist(), [(995 - 1024) / 200, (1011 - 1024) / 200])
        self.assertEqual((record.record_name, record.fs, record.sig_name, record.units, record.n_sig),
                         ("100", 360, ["MLII", "V5"], ["mV", "mV"], 2))
        self.assertIsInstance(record.fs, int)
        self.assertEqual((record.adc_gain, record.baseline, record.fmt), ([200.0, 200.0], [1024, 1024], ["212", "212"]))
        self.assertIsInstance(record.adc_gain[0], float)
        self.assertEqual((record.skew, record.byte_offset, record.sig_len), ([None, None], [None, None], 3))
        self.assertEqual(record.comments, ["69 M 1085 1629 x1", "Aldomet, Inderal"])
        self.assertIsNone(record.base_datetime)

    def test_the_whole_record_matches_its_checksums(self):
        record = pulx.rdrecord(data("wfdb", "100"), physical=False)
        self.assertEqual(record.sig_len, 650000)
        for values, written in zip(columns(record.d_signal), record.checksum):
            self.assertEqual(checksum(values), written & 0xFFFF)

    def test_sampfrom_and_sampto_are_samples(self):
        whole = pulx.rdrecord(data("wfdb", "100"), sampto=1000, physical=False).d_signal
        for first, last, count in ((360, 900, 540), (0, 10, 10), (999, None, 650000 - 999), (0, 1, 1)):
            with self.subTest(sampfrom=first, sampto=last):
                record = pulx.rdrecord(data("wfdb", "100"), sampfrom=first, sampto=last, physical=False)
                self.assertEqual((record.sig_len, record.d_signal.shape), (count, (count, 2)))
                if first < 1000:
                    self.assertEqual(record.d_signal[0].tolist(), whole[first].tolist())
        # Seconds and times become samples through the helpers, never
        # through a float sampto.
        self.assertEqual(pulx.seconds_to_sample(2.5, 125), 313)
        self.assertEqual(pulx.time_to_sample("1:02:01", 1), 3721)
        self.assertEqual(pulx.time_to_sample("s4500", 360), 4500)
        self.assertEqual(pulx.sample_to_seconds(900, 360), 2.5)
        with self.assertRaises(TypeError):
            pulx.rdrecord(data("wfdb", "100"), sampto=10.0)

    def test_channels_in_the_order_asked(self):
        both = pulx.rdrecord(data("wfdb", "100"), sampto=720)
        self.assertEqual((both.p_signal.shape, both.p_signal.dtype), ((720, 2), numpy.float64))
        swapped = pulx.rdrecord(data("wfdb", "100"), sampto=720, channels=[1, 0])
        self.assertEqual(swapped.sig_name, ["V5", "MLII"])
        self.assertEqual(swapped.p_signal.tolist(), both.p_signal[:, ::-1].tolist())
        self.assertEqual(both.signal("V5").tolist(), both.p_signal[:, 1].tolist())
        # The array is the one the readers filled: C order, its own data.
        self.assertTrue(both.p_signal.flags["C_CONTIGUOUS"] and both.p_signal.flags["OWNDATA"])

    def test_the_header_alone(self):
        header = pulx.rdheader(data("wfdb", "03700181"))
        self.assertEqual((header.sig_len, header.fs, header.n_sig, header.p_signal), (75000, 125, 3, None))
        self.assertEqual((header.fmt, header.samps_per_frame, header.skew), (["212"] * 3, [4, 1, 1], [None, None, 4]))
        self.assertEqual((header.adc_gain, header.baseline), ([2963.77, 12.84, 2000.0], [0, -1605, 0]))
        self.assertEqual(header.sig_name, ["MCL1", "ABP", "RESP"])
        self.assertEqual(pulx.rdheader(data("wfdb-formats", "q_counter")).counter_freq, 360.0)
        self.assertIsNone(pulx.rdheader(data("wfdb", "100")).counter_freq)
        self.assertEqual(pulx.rdheader(data("wfdb-reference", "freq", "f257")).fs, 257.5)

class Formats(unittest.TestCase):
    # Every record of the set holds the first 10 s of 100s in its format,
    # within 1.3 ADC steps of that record (wfdb-formats/README.md).
    FORMATS = ("fmt8", "fmt16", "fmt61", "fmt160", "fmt24", "fmt32", "fmt80", "fmt212", "fmt310", "fmt311")

    def test_every_format_gives_its_checksums_initial_values_and_the_source_values(self):
        source = columns(pulx.rdrecord(data("wfdb", "100s"), sampto=3600).p_signal)
        for name in self.FORMATS:
            with self.subTest(record=name):
                raw = pulx.rdrecord(data("wfdb-formats", name), physical=False)
                self.assertEqual(raw.sig_len, 3600)
                for values, written, initial in zip(columns(raw.d_signal), raw.checksum, raw.init_value):
                    self.assertEqual(checksum(values), written & 0xFFFF)
                    self.assertEqual(values[0], initial)
                physical = pulx.rdrecord(data("wfdb-formats", name))
                for got, want, gain in zip(columns(physical.p_signal), source, physical.adc_gain):
                    self.assertLessEqual(max(abs(g - w) for g, w in zip(got, want)), 1.31 / gain)  # 1.3 as measured

    def test_packed_groups_from_the_bytes(self):
        # The first group of each packed format, decoded here by hand; with
        # two signals its third sample is frame 1's first signal.
        def first_group(name):
            with open(data("wfdb-formats", name + ".dat"), "rb") as source:
                return source.read(4)

        def signed10(value):
            return value - 1024 if value & 0x200 else value

        low, high = struct.unpack("<HH", first_group("fmt310"))
        expected310 = [signed10((low >> 1) & 0x3FF), signed10((high >> 1) & 0x3FF),
                       signed10((low >> 11) | ((high >> 11) << 5))]
        (word,) = struct.unpack("<I", first_group("fmt311"))
        expected311 = [signed10((word >> shift) & 0x3FF) for shift in (0, 10, 20)]
        for name, expected in (("fmt310", expected310), ("fmt311", expected311)):
            rows = pulx.rdrecord(data("wfdb-formats", name), sampto=2, physical=False).d_signal
            self.assertEqual([rows[0][0], rows[0][1], rows[1][0]], expected, name)

    def test_an_odd_sample_count_in_format_212(self):
        record = pulx.rdrecord(data("wfdb", "100_3chan"), physical=False)
        self.assertEqual(record.sig_len, 999)
        for values, written in zip(columns(record.d_signal), record.checksum):
            self.assertEqual(checksum(values), written & 0xFFFF)

    def test_header_quirks(self):
        reference = pulx.rdrecord(data("wfdb-formats", "q_crlf"), physical=False).d_signal.tolist()
        cases = {
            "q_nsamp0": dict(sig_len=3600), "q_nosamp": dict(sig_len=3600), "q_nofreq": dict(fs=250),
            "q_counter": dict(counter_freq=360, base_counter=0), "q_offset": dict(), "q_noinit": dict(),
            "q_nocksum": dict(checksum=[None, None]), "q_crlf": dict(sig_len=3600, fs=360),
            "q_basetime": dict(base_time=datetime.time(13, 5, 7),
                               base_date=datetime.date(1989, 4, 25)),
        }
        for name, fields in cases.items():
            with self.subTest(record=name):
                record = pulx.rdrecord(data("wfdb-formats", name), physical=False)
                self.assertEqual(record.d_signal.tolist(), reference)
                for field, value in fields.items():
                    self.assertEqual(getattr(record, field), value, field)
        self.assertEqual(pulx.rdrecord(data("wfdb-formats", "q_noinit"), sampto=1).sig_name, ["sig 0", "sig 1"])
        basetime = pulx.rdrecord(data("wfdb-formats", "q_basetime"), sampto=1)
        self.assertEqual(basetime.base_datetime, datetime.datetime(1989, 4, 25, 13, 5, 7))
        # Format 8 without initial values starts from the ADC zero (1024):
        # 29 and 13 above the samples that start from 995 and 1011.
        fmt8 = pulx.rdrecord(data("wfdb-formats", "fmt8"), physical=False).d_signal.tolist()
        shifted = pulx.rdrecord(data("wfdb-formats", "q_f8noinit"), physical=False).d_signal.tolist()
        self.assertEqual([[a - 29, b - 13] for a, b in shifted], fmt8)
        micro = pulx.rdrecord(data("wfdb-formats", "q_uV"), sampto=1)
        self.assertEqual(micro.units, ["uV", "mV"])
        self.assertAlmostEqual(micro.p_signal[0][0], (995 - 1024) / 0.2)

    def test_several_samples_per_frame_and_skew(self):
        # mfreq holds s0010_re's first 10 s at 250 frames/s: i every sample
        # (4 per frame), ii the first of each 4, avr too but with a skew of 4
        # frames, so WFDB delivers 2496 frames and avr from stored frame 4.
        source = columns(pulx.rdrecord(data("wfdb", "s0010_re"), physical=False,
                                          channels=[0, 1, 3]).d_signal)
        record = pulx.rdrecord(data("wfdb-formats", "mfreq"), physical=False, smooth_frames=False)
        self.assertEqual((record.fs, record.sig_len, record.samps_per_frame, record.skew),
                         (250, 2496, [4, 1, 1], [None, None, 4]))
        expanded = [signal.tolist() for signal in record.e_d_signal]
        self.assertEqual(expanded[0], source[0][:9984])
        self.assertEqual(expanded[1], source[1][0:9984:4])
        self.assertEqual(expanded[2], source[2][16:16 + 9984:4])
        smooth = pulx.rdrecord(data("wfdb-formats", "mfreq"))
        self.assertAlmostEqual(smooth.p_signal[1][0], sum(expanded[0][4:8]) / 4 / 2000)
        edf = pulx.rdrecord(data("wfdb-formats", "edflike"), smooth_frames=False, physical=False)
        self.assertEqual((edf.fs, edf.sig_len, [len(s) for s in edf.e_d_signal]), (1, 10, [2000, 2000]))
        for values, written in zip(edf.e_d_signal, edf.checksum):
            self.assertEqual(checksum(values), written & 0xFFFF)

    def test_invalid_values_as_wfdb_reads_them(self):
        # WFDB's rdsamp (wfdb-reference/invalid) prints -32768 where it has no
        # sample: each format's least value, and in format 8, whose
        # differences of -128 are values, a running value of -32768.
        for name in ("iv8", "iv212", "iv310", "iv80", "iv61"):
            record = pulx.rdrecord(data("wfdb-reference", "invalid", name), physical=False)
            with open(data("wfdb-reference", "invalid", name + "_raw.txt")) as printout:
                rows = [[int(v) for v in line.split()[1:]] for line in printout]
            # d_signal keeps the format's invalid value where WFDB prints -32768.
            invalid = {"iv8": -32768, "iv212": -2048, "iv310": -512, "iv80": -128, "iv61": -32768}[name]
            self.assertEqual(record.d_signal.tolist(), [[invalid if v == -32768 else v for v in row] for row in rows],
                             name)
            physical = pulx.rdrecord(data("wfdb-reference", "invalid", name))
            self.assertEqual(numpy.isnan(physical.p_signal).tolist(), [[v == -32768 for v in row] for row in rows])

    def test_skew_of_several_samples_per_frame_in_whole_frames(self):
        # skmf's signal 0 is 212x2:5: WFDB takes the skew of 5 samples as
        # (int)(5/2 + 0.5) = 3 frames, 6 samples, and delivers 718 of the 721
        # frames. Expected: WFDB's rdsamp -r skmf -H (wfdb-reference), two
        # rows per frame, the second repeating signal 1.
        record = pulx.rdrecord(data("wfdb-reference", "skew", "skmf"), physical=False, smooth_frames=False)
        with open(data("wfdb-reference", "skew", "skmf_rawH.txt")) as printout:
            rows = [[int(v) for v in line.split()[1:]] for line in printout]
        self.assertEqual(record.sig_len, 718)
        self.assertEqual(record.e_d_signal[0].tolist(), [row[0] for row in rows])
        self.assertEqual(record.e_d_signal[1].tolist(), [row[1] for row in rows[::2]])

    def test_signals_in_two_files_and_a_record_line_with_its_start(self):
        record = pulx.rdrecord(data("wfdb", "s0010_re"), sampto=1, physical=False)
        self.assertEqual(record.d_signal[0].tolist(), record.init_value)
        self.assertEqual(record.file_name[-1], "s0010_re.xyz")
        skewed = pulx.rdrecord(data("wfdb", "03700181"), sampto=1)
        self.assertEqual(skewed.sig_name, ["MCL1", "ABP", "RESP"])
        self.assertEqual(skewed.units, ["mV", "mmHg", "mV"])
        self.assertEqual(skewed.base_datetime, datetime.datetime(1994, 8, 15, 17, 27, 45))

    def test_invalid_samples_read_as_nan(self):
        lists = pulx.rdrecord(data("wfdb", "v102s"))
        self.assertEqual(int(numpy.isnan(lists.p_signal).sum()), 23)
        raw = pulx.rdrecord(data("wfdb", "v102s"), physical=False)
        self.assertEqual(int((raw.d_signal == -2048).sum()), 23)
        for values, written in zip(columns(raw.d_signal), raw.checksum):  # -2048 is what is stored
            self.assertEqual(checksum(values), written & 0xFFFF)


class AsWfdbPythonScripts(unittest.TestCase):
    """A script written for wfdb-python, run with pulx in wfdb's place, gives
    what WFDB's own programs give."""

    SCRIPT = """
record = wfdb.rdrecord(NAME, sampfrom=FIRST, sampto=LAST, channels=CHANNELS)
digital = wfdb.rdrecord(NAME, sampfrom=FIRST, sampto=LAST, channels=CHANNELS, physical=False)
result = dict(p=record.p_signal, d=digital.d_signal, fs=record.fs, names=record.sig_name, units=record.units)
"""

    def run_script(self, name, first, last, channels):
        namespace = dict(wfdb=pulx, NAME=name, FIRST=first, LAST=last, CHANNELS=channels)
        exec(self.SCRIPT, namespace)
        return namespace["result"]

    def test_record_100s_as_rdsamp_prints_it(self):
        # rdsamp -r 100s -f 10 -t 11 -p -v: frames 3600 to 3959, mV to 3 decimals.
        with open(data("wfdb-reference", "checkpkg", "rdsamp.out")) as printout:
            rows = [[float(v) for v in line.split()[1:]] for line in printout.readlines()[2:]]
        got = self.run_script(data("wfdb", "100s"), 3600, 3960, [0, 1])
        self.assertEqual((got["fs"], got["names"], got["units"]), (360, ["MLII", "V5"], ["mV", "mV"]))
        self.assertEqual(numpy.round(got["p"], 3).tolist(), rows)
        self.assertEqual(((got["d"] - 1024) / 200.0).tolist(), got["p"].tolist())
        only_v5 = self.run_script(data("wfdb", "100s"), 3600, 3960, [1])
        self.assertEqual(only_v5["p"][:, 0].tolist(), got["p"][:, 1].tolist())

    def test_annotations_as_rdann_lists_them(self):
        # rdann -r 100s -a atr: time, sample, symbol, sub, chan, num, aux.
        with open(data("wfdb-reference", "checkpkg", "rdann.out")) as listing:
            rows = [line.rstrip("\n").split("\t")[0].split() + [line.rstrip("\n").partition("\t")[2]]
                    for line in listing]
        beats = pulx.rdann(data("wfdb", "100s"), "atr", sampfrom=0, sampto=21599)
        self.assertEqual(list(zip(beats.sample.tolist(), beats.symbol, beats.aux_note)),
                         [(int(row[1]), row[2], row[6]) for row in rows])
        part = pulx.rdann(data("wfdb", "100s"), "atr", sampfrom=370, sampto=946)
        self.assertEqual(part.sample.tolist(), [370, 662, 946])

    def test_a_multi_frequency_record_as_rdsamp_gives_it(self):
        # rdsamp -r skmf: signal 0 (two samples a frame) as the frame's mean
        # rounded half up, both deskewed.
        with open(data("wfdb-reference", "skew", "skmf_raw.txt")) as printout:
            rows = [[int(v) for v in line.split()[1:]] for line in printout]
        got = self.run_script(data("wfdb-reference", "skew", "skmf"), 0, None, None)
        self.assertEqual(got["d"].tolist(), rows)
        self.assertEqual(got["fs"], 180)
        every = pulx.rdrecord(data("wfdb-reference", "skew", "skmf"), smooth_frames=False, physical=False)
        means = every.e_d_signal[0].reshape(-1, 2).mean(axis=1)
        self.assertEqual(got["p"][:, 0].tolist(), (means / 400.0).tolist())

    def test_a_multi_segment_record_joins_its_segments(self):
        got = self.run_script(data("wfdb-formats", "multiseg"), 1000, 1500, [1])
        first = pulx.rdrecord(data("wfdb-formats", "ms_0001"), sampfrom=1000, channels=[1])
        second = pulx.rdrecord(data("wfdb-formats", "ms_0002"), sampto=60, channels=[1])
        self.assertEqual(got["p"][:80].tolist(), first.p_signal.tolist())
        self.assertTrue(numpy.isnan(got["p"][80:440]).all())
        self.assertEqual(got["p"][440:].tolist(), second.p_signal.tolist())
        self.assertEqual(got["names"], [pulx.rdheader(data("wfdb-formats", "ms_0001")).sig_name[1]])


class MultiSegment(unittest.TestCase):
    def segment(self, name):
        return pulx.rdrecord(data("wfdb-formats", name)).p_signal.tolist()

    def test_fixed_layout(self):
        record = pulx.rdrecord(data("wfdb-formats", "multiseg"))
        self.assertEqual((record.sig_len, record.n_seg, record.seg_name, record.seg_len),
                         (3600, 4, ["ms_0001", "~", "ms_0002", "ms_0003"], [1080, 360, 1080, 1080]))
        rows = record.p_signal.tolist()
        self.assertEqual(rows[:1080], self.segment("ms_0001"))
        self.assertTrue(all(math.isnan(v) for row in rows[1080:1440] for v in row))
        self.assertEqual(rows[1440:2520], self.segment("ms_0002"))
        self.assertEqual(rows[2520:], self.segment("ms_0003"))
        part = pulx.rdrecord(data("wfdb-formats", "multiseg"), sampfrom=1000, sampto=1500)
        self.assertEqual(part.p_signal.tolist()[:80], rows[1000:1080])
        self.assertEqual(part.p_signal.tolist()[440:], rows[1440:1500])

    def test_variable_layout(self):
        # The layout names MLII (gain 200, baseline 1024) and V5 (gain 400,
        # baseline 0); vl_0002 lacks MLII, vl_0003 has them swapped.
        record = pulx.rdrecord(data("wfdb-formats", "varlayout"), physical=False)
        self.assertEqual((record.sig_name, record.adc_gain, record.baseline), (["MLII", "V5"], [200, 400], [1024, 0]))
        rows = record.d_signal.tolist()
        self.assertEqual(rows[0], [995, (1011 - 1024) * 2])
        self.assertEqual(rows[1080], [-32768, -32768])  # no sample: -32768, as WFDB prints it
        self.assertEqual(rows[1440][0], -32768)
        self.assertEqual(rows[1440][1], pulx.rdrecord(data("wfdb-formats", "vl_0002"), sampto=1,
                                                         physical=False).d_signal[0][0].item())
        first = pulx.rdrecord(data("wfdb-formats", "vl_0003"), sampto=1).p_signal[0].tolist()
        physical = pulx.rdrecord(data("wfdb-formats", "varlayout"), sampfrom=2520, sampto=2521)
        self.assertEqual(physical.p_signal[0].tolist(), [first[1], first[0]])


class Annotations(unittest.TestCase):
    def test_sampto_includes_an_annotation_at_that_sample(self):
        # wfdb-python's rdann keeps an annotation at sample sampto (it drops
        # only those after it), read from the start or from sampfrom on.
        # Record 100 has annotations at 18, 77, 370, 662 and 946.
        for sampfrom, sampto, expected in ((0, 662, [18, 77, 370, 662]), (0, 661, [18, 77, 370]),
                                           (0, 18, [18]), (0, 17, []), (77, 662, [77, 370, 662]),
                                           (78, 945, [370, 662])):
            with self.subTest(sampfrom=sampfrom, sampto=sampto):
                got = pulx.rdann(data("wfdb", "100"), "atr", sampfrom=sampfrom, sampto=sampto)
                self.assertEqual((got.sample.tolist(), got.ann_len, len(got.symbol), len(got.aux_note)),
                                 (expected, len(expected), len(expected), len(expected)))
        # As wfdb-python: sampto 0 reads to the end, and a sampto at or before
        # sampfrom is a ValueError.
        self.assertEqual(pulx.rdann(data("wfdb", "100"), "atr", sampto=0).ann_len, 2274)
        for sampfrom, sampto in ((662, 662), (662, 661)):
            with self.subTest(sampfrom=sampfrom, sampto=sampto), self.assertRaises(ValueError):
                pulx.rdann(data("wfdb", "100"), "atr", sampfrom=sampfrom, sampto=sampto)

    def test_record_100(self):
        annotations = pulx.rdann(data("wfdb", "100"), "atr")
        self.assertEqual(annotations.ann_len, 2274)
        self.assertEqual((annotations.sample[0], annotations.symbol[0], annotations.aux_note[0]), (18, "+", "(N"))
        beats = [s for s, symbol in zip(annotations.sample, annotations.symbol) if symbol == "N"]
        self.assertEqual(beats[:4], [77, 370, 662, 946])
        self.assertEqual((annotations.sample[-1], annotations.fs), (649991, 360))
        coded = pulx.rdann(data("wfdb", "100"), "atr", return_label_elements=["symbol", "label_store"])
        self.assertEqual(coded.label_store[:2].tolist(), [28, 1])
        # The first minute (100s) holds the same annotations as 100 there.
        minute = pulx.rdann(data("wfdb", "100"), "atr", sampto=21599)
        short = pulx.rdann(data("wfdb", "100s"), "atr")
        self.assertEqual((short.sample.tolist(), short.symbol, short.aux_note),
                         (minute.sample.tolist(), minute.symbol, minute.aux_note))
        self.assertEqual(pulx.rdann(data("wfdb-formats", "fmt212"), "atr").ann_len, 14)
        # sampfrom and sampto are samples, both included as wfdb-python has them.
        self.assertEqual(pulx.rdann(data("wfdb", "100"), "atr", sampfrom=370, sampto=662).sample.tolist(),
                         [370, 662])
        self.assertEqual(pulx.rdann(data("wfdb", "100"), "atr", sampfrom=370, sampto=662, shift_samps=True,
                                    return_label_elements=["label_store"]).sample.tolist(), [0, 292])
        self.assertIsNone(annotations.label_store)

    def test_numpy_arrays(self):
        annotations = pulx.rdann(data("wfdb", "100"), "atr")
        self.assertIsInstance(annotations.sample, numpy.ndarray)
        self.assertEqual(annotations.sample[:3].tolist(), [18, 77, 370])

    def test_the_stream_words(self):
        # N at 5; V 10 later with number 3 and channel 2 (which carry on),
        # sub-type 7 (for it alone); a skip of 100000; N; "+" with "(AFIB".
        def word(code, field=0):
            return struct.pack("<H", (code << 10) | field)

        stream = (word(1, 5) + word(5, 10) + word(60, 3) + word(62, 2) + word(61, 7) + word(59) +
                  struct.pack("<HH", 100000 >> 16, 100000 & 0xFFFF) + word(1, 1) + word(28, 4) + word(63, 5) +
                  b"(AFIB\0" + word(0))
        folder = tempfile.mkdtemp(prefix="pulx-annotations-")
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "r.atr")
        with open(path, "wb") as out:
            out.write(stream)
        got = pulx.rdann(path[:-4], "atr")
        self.assertIsNone(got.fs)
        self.assertEqual(list(zip(got.sample, got.symbol, got.subtype, got.chan, got.num, got.aux_note)),
                         [(5, "N", 0, 0, 0, ""), (15, "V", 7, 2, 3, ""), (100016, "N", 0, 2, 3, ""),
                          (100020, "+", 0, 2, 3, "(AFIB")])
        for cut in (len(stream) - 5, 13):  # inside the text, inside the skip interval
            with open(path, "wb") as out:
                out.write(stream[:cut])
            with self.assertRaises(pulx.RecordError):
                pulx.rdann(path[:-4], "atr")
        # Bytes above 0x7F come back as they are stored (latin-1; 0xFC is
        # no U+FFFD), the longest text whole.
        text = bytes(range(0x80, 0x100)) + b"\xfc" * 127
        with open(path, "wb") as out:
            out.write(word(1, 5) + word(63, len(text)) + text + b"\0" + word(1, 1) + word(63, 2) + b"\xfc!" + word(0))
        got = pulx.rdann(path[:-4], "atr")
        self.assertEqual([note.encode("latin-1") for note in got.aux_note], [text, b"\xfc!"])

    def test_as_rdann_lists_them(self):
        # rdann's listings (WFDB 10.7.0) of the files of wfdb-reference/ann,
        # read by their columns: time resolutions of 1000 and 100 ticks/s on
        # a 250-Hz record, a definition table, notes at 0 that are no table,
        # 10-bit sub-type, channel and number words, long and empty texts.
        folder = data("wfdb-reference", "ann")
        for annotator, resolution in (("thi", 1000.0), ("tlo", 100.0), ("lab", None), ("nz", None), ("neg", None)):
            with open(os.path.join(folder, "an_%s.txt" % annotator), "rb") as listing:
                rows = [line.rstrip(b"\n").decode("latin-1") for line in listing]
            expected = [(int(row[14:21]), row[21:27].strip(), int(row[27:32]), int(row[32:37]), int(row[37:42]),
                         row[43:]) for row in rows]
            got = pulx.rdann(os.path.join(folder, "an"), annotator)
            self.assertEqual(list(zip(got.sample, got.symbol, got.subtype, got.chan, got.num, got.aux_note)),
                             expected, annotator)
            self.assertEqual((got.fs, got.resolution), (250, resolution), annotator)
        high = pulx.rdann(os.path.join(folder, "an"), "thi")
        self.assertEqual(high.ticks[2:5].tolist(), [998, 1000, 1001])
        self.assertEqual(pulx.rdann(os.path.join(folder, "an"), "lab").custom_labels,
                         {42: "X", 43: "Yy", 44: "ZZ"})


class Playable(unittest.TestCase):
    def test_a_record_written_for_the_library_reads_back_and_loads(self):
        # Device.play() hands a WfdbRecord to the library as a format-16
        # record: values that do not fit 16 bits at their gain get a smaller
        # one, invalid samples become 0; the library's loader takes it.
        for name, stop in (("wfdb-formats/fmt32", 3600), ("wfdb/v102s", 2500), ("wfdb/03700181", 500)):
            with self.subTest(record=name):
                record = pulx.rdrecord(data(*name.split("/")), sampto=stop)
                folder = tempfile.mkdtemp(prefix="pulx-playable-")
                self.addCleanup(shutil.rmtree, folder)
                path = pulx._wfdb._write_playable(record, folder)
                back = pulx.rdrecord(path)
                self.assertEqual((back.sig_len, back.fs, back.sig_name, back.units, back.fmt),
                                 (record.sig_len, record.fs, record.sig_name, record.units, ["16"] * record.n_sig))
                for got, want, gain in zip(columns(back.p_signal), columns(record.p_signal), back.adc_gain):
                    self.assertLessEqual(max(abs(g - (0.0 if math.isnan(w) else w)) for g, w in zip(got, want)),
                                         0.5 / gain + 1e-12)  # a mean of 4 samples may fall on a half step
                with pulx.load_mit(path) as loaded:
                    self.assertEqual(loaded.number_of_samples, record.sig_len)


class Failures(unittest.TestCase):
    def write(self, name, text):
        folder = tempfile.mkdtemp(prefix="pulx-wfdb-")
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    def test_each_failure_names_its_kind(self):
        flac = self.write("f.hea", "f 1 360 10\nf.dat 508 200 16 0 0 0 0 I\n")
        nested = self.write("outer.hea", "outer/1 1 360 10\nouter 10\n")
        cases = [
            (lambda: pulx.rdrecord(data("wfdb", "no_such_record")), pulx.MissingFileError, "no_such_record.hea"),
            (lambda: pulx.rdrecord(data("wfdb", "1003")), pulx.MissingFileError, "1003.dat"),
            (lambda: pulx.rdrecord(data("wfdb", "100.dat.hea")), pulx.MissingFileError, "100.dat.hea"),
            (lambda: pulx.rdrecord(self.write("x.hea", "x\n")), pulx.RecordError, "number of signals"),
            (lambda: pulx.rdrecord(self.write("y.hea", "y 2 360\ny.dat 212\n")), pulx.RecordError,
             "2 signals, the header describes 1"),
            (lambda: pulx.rdrecord(flac), pulx.UnsupportedError, "FLAC"),
            (lambda: pulx.rdrecord(nested), pulx.RecordError, "is the record itself: a loop"),
            (lambda: pulx.rdrecord(data("wfdb", "100"), sampto=650001), pulx.ArgumentError, "beyond the end"),
            (lambda: pulx.rdrecord(data("wfdb", "100"), sampfrom=-1), pulx.ArgumentError, "before"),
            (lambda: pulx.time_to_sample("1:75", 360), pulx.ArgumentError, "below 60"),
            (lambda: pulx.rdrecord(data("wfdb", "100"), channels=[2]), pulx.ArgumentError, "channel 2: the record has 2 signals"),
            (lambda: pulx.rdann(data("wfdb", "100"), "qrs"), pulx.MissingFileError, "100.qrs"),
        ]
        for call, kind, words in cases:
            with self.subTest(words=words):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIsInstance(caught.exception, pulx.PulxError)
                self.assertIn(words, str(caught.exception))
        with self.assertRaises(FileNotFoundError):
            pulx.rdrecord(data("wfdb", "no_such_record"))
        # wfdb-python's kinds: a bad range or channel is a ValueError.
        for arguments in (dict(sampto=650001), dict(sampfrom=-1), dict(sampfrom=10, sampto=10), dict(channels=[2]),
                          dict(channels=[-1])):
            with self.subTest(**arguments):
                with self.assertRaises(ValueError):
                    pulx.rdrecord(data("wfdb", "100"), **arguments)

    def test_a_signal_file_cut_short_raises(self):
        # 100.dat cut to its first 1000 frames (3000 bytes of format 212):
        # the frames it holds still read, a range beyond them raises.
        folder = tempfile.mkdtemp(prefix="pulx-cut-")
        self.addCleanup(shutil.rmtree, folder)
        shutil.copy(data("wfdb", "100.hea"), folder)
        with open(data("wfdb", "100.dat"), "rb") as source, open(os.path.join(folder, "100.dat"), "wb") as out:
            out.write(source.read(3000))
        whole = pulx.rdrecord(data("wfdb", "100"), sampto=1000, physical=False).d_signal.tolist()
        self.assertEqual(pulx.rdrecord(os.path.join(folder, "100"), sampto=1000, physical=False).d_signal.tolist(),
                         whole)
        for arguments in (dict(), dict(sampfrom=999, sampto=1001)):
            with self.assertRaises(pulx.RecordError) as caught:
                pulx.rdrecord(os.path.join(folder, "100"), **arguments)
            self.assertIn("100.dat holds 1000 of the 650000 frames the header gives", str(caught.exception))
            self.assertIsInstance(caught.exception, ValueError)
        with self.assertRaises(TypeError):
            pulx.rdrecord(data("wfdb", "100"), sampto=True)

    def test_damaged_files_fail_with_a_reason(self):
        # Seeded mutations of headers, signal files and annotation files:
        # each read ends in a record or a PulxError, never another exception.
        rng = random.Random(20250314)
        folder = tempfile.mkdtemp(prefix="pulx-damaged-")
        self.addCleanup(shutil.rmtree, folder)
        sources = [("wfdb-formats", "mfreq", ".hea"), ("wfdb-formats", "fmt310", ".hea"),
                   ("wfdb-formats", "multiseg", ".hea"), ("wfdb-formats", "fmt8", ".dat"),
                   ("wfdb", "03700181", ".hea"), ("wfdb", "100s", ".atr"), ("wfdb-formats", "fmt212", ".atr")]
        inserts = [b" ", b"\n", b"0", b"99999999999", b"-", b"x", b"/", b"(", b"~", b"#", b":", b"+", b"508"]
        for run in range(200):
            where, name, damaged = rng.choice(sources)
            for entry in os.listdir(data(where)):
                if entry.split(".")[0] in (name, "ms_0001", "ms_0002", "ms_0003"):
                    shutil.copy(data(where, entry), folder)
            path = os.path.join(folder, name + damaged)
            with open(path, "rb") as source:
                content = bytearray(source.read(20000))
            for _ in range(rng.randint(1, 6)):
                at = rng.randrange(len(content))
                if rng.random() < 0.5:
                    content[at] = rng.randrange(256)
                else:
                    content[at:at + rng.randint(0, 8)] = rng.choice(inserts)
            with open(path, "wb") as out:
                out.write(content)
            try:
                if damaged == ".atr":
                    pulx.rdann(path[:-4], "atr")
                else:
                    pulx.rdrecord(os.path.join(folder, name), smooth_frames=run % 2 == 0 or name == "multiseg")
            except pulx.PulxError:
                pass


if __name__ == "__main__":
    unittest.main()
