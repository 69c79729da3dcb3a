"""WFDB records and annotations read in Python (pulx.read_record,
pulx.read_annotations), checked against the fixtures' own bytes and the
values PhysioNet's WFDB software wrote into their headers (initial values,
checksums), not against another reader."""

import math
import os
import random
import shutil
import struct
import tempfile
import unittest

import pulx

DATA = os.environ.get("PULX_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data"))

try:
    import numpy
except ImportError:
    numpy = None


def data(*parts):
    return os.path.join(DATA, *parts)


def columns(rows):
    """Per-signal lists of a p_signal or d_signal given as lists."""
    return [list(column) for column in zip(*rows)]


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
        record = pulx.read_record(data("wfdb", "100"), stop=3, physical=False, use_numpy=False)
        self.assertEqual(record.d_signal[0], [first, second])
        record = pulx.read_record(data("wfdb", "100.hea"), stop=3, use_numpy=False)
        self.assertEqual(record.p_signal[0], [(995 - 1024) / 200, (1011 - 1024) / 200])
        self.assertEqual((record.record_name, record.fs, record.sig_name, record.units, record.n_sig),
                         ("100", 360, ["MLII", "V5"], ["mV", "mV"], 2))
        self.assertEqual((record.adc_gain, record.baseline, record.fmt), ([200, 200], [1024, 1024], [212, 212]))
        self.assertEqual(record.comments, ["69 M 1085 1629 x1", "Aldomet, Inderal"])
        self.assertIsNone(record.base_datetime)

    def test_the_whole_record_matches_its_checksums(self):
        record = pulx.read_record(data("wfdb", "100"), physical=False, use_numpy=False)
        self.assertEqual(record.sig_len, 650000)
        for values, written in zip(columns(record.d_signal), record.checksum):
            self.assertEqual(checksum(values), written & 0xFFFF)

    def test_start_and_stop_as_samples_and_seconds(self):
        whole = pulx.read_record(data("wfdb", "100"), stop=1000, physical=False, use_numpy=False).d_signal
        # (start, stop, first frame, frames): ints are samples, floats
        # seconds to the nearest sample, text as the tool writes times.
        for start, stop, first, count in ((360, 2.5, 360, 540), (0.5, "s900", 180, 720), ("0:01", 1000, 360, 640),
                                          (None, 10, 0, 10), (999, None, 999, 650000 - 999)):
            with self.subTest(start=start, stop=stop):
                record = pulx.read_record(data("wfdb", "100"), start=start, stop=stop, physical=False,
                                          use_numpy=False)
                self.assertEqual((record.first_sample, record.sig_len), (first, count))
                self.assertEqual(record.d_signal[0], whole[first] if first < 1000 else record.d_signal[0])
        self.assertEqual(pulx.wfdb.sample_of(2.5, 125), 313)
        self.assertEqual(pulx.wfdb.sample_of("1:02:01", 1), 3721)

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_numpy_arrays_hold_the_same_values(self):
        lists = pulx.read_record(data("wfdb", "100"), stop=720, use_numpy=False)
        arrays = pulx.read_record(data("wfdb", "100"), stop=720)
        self.assertIsInstance(arrays.p_signal, numpy.ndarray)
        self.assertEqual(arrays.p_signal.shape, (720, 2))
        self.assertEqual(arrays.p_signal.tolist(), lists.p_signal)
        self.assertEqual(list(arrays.signal("V5")), [row[1] for row in lists.p_signal])

    def test_lists_without_numpy(self):
        record = pulx.read_record(data("wfdb", "100"), stop=5, use_numpy=False)
        self.assertIsInstance(record.p_signal, list)
        self.assertEqual(len(record.p_signal), 5)
        self.assertEqual(record.signal(0), [row[0] for row in record.p_signal])


class Formats(unittest.TestCase):
    # Every record of the set holds the first 10 s of 100s in its format,
    # within 1.3 ADC steps of that record (wfdb-formats/README.md).
    FORMATS = ("fmt8", "fmt16", "fmt61", "fmt160", "fmt24", "fmt32", "fmt80", "fmt212", "fmt310", "fmt311")

    def test_every_format_gives_its_checksums_initial_values_and_the_source_values(self):
        source = columns(pulx.read_record(data("wfdb", "100s"), stop=3600, use_numpy=False).p_signal)
        for name in self.FORMATS:
            with self.subTest(record=name):
                raw = pulx.read_record(data("wfdb-formats", name), physical=False, use_numpy=False)
                self.assertEqual(raw.sig_len, 3600)
                for values, written, initial in zip(columns(raw.d_signal), raw.checksum, raw.init_value):
                    self.assertEqual(checksum(values), written & 0xFFFF)
                    self.assertEqual(values[0], initial)
                physical = pulx.read_record(data("wfdb-formats", name), use_numpy=False)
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
            rows = pulx.read_record(data("wfdb-formats", name), stop=2, physical=False, use_numpy=False).d_signal
            self.assertEqual([rows[0][0], rows[0][1], rows[1][0]], expected, name)

    def test_an_odd_sample_count_in_format_212(self):
        record = pulx.read_record(data("wfdb", "100_3chan"), physical=False, use_numpy=False)
        self.assertEqual(record.sig_len, 999)
        for values, written in zip(columns(record.d_signal), record.checksum):
            self.assertEqual(checksum(values), written & 0xFFFF)

    def test_header_quirks(self):
        reference = pulx.read_record(data("wfdb-formats", "q_crlf"), physical=False, use_numpy=False).d_signal
        cases = {
            "q_nsamp0": dict(sig_len=3600), "q_nosamp": dict(sig_len=3600), "q_nofreq": dict(fs=250),
            "q_counter": dict(counter_freq=360, base_counter=0), "q_offset": dict(), "q_noinit": dict(),
            "q_nocksum": dict(checksum=[None, None]), "q_crlf": dict(sig_len=3600, fs=360),
            "q_basetime": dict(base_time=pulx.wfdb.datetime.time(13, 5, 7),
                               base_date=pulx.wfdb.datetime.date(1989, 4, 25)),
        }
        for name, fields in cases.items():
            with self.subTest(record=name):
                record = pulx.read_record(data("wfdb-formats", name), physical=False, use_numpy=False)
                self.assertEqual(record.d_signal, reference)
                for field, value in fields.items():
                    self.assertEqual(getattr(record, field), value, field)
        self.assertEqual(pulx.read_record(data("wfdb-formats", "q_noinit"), stop=1).sig_name, ["sig 0", "sig 1"])
        basetime = pulx.read_record(data("wfdb-formats", "q_basetime"), stop=1)
        self.assertEqual(basetime.base_datetime, pulx.wfdb.datetime.datetime(1989, 4, 25, 13, 5, 7))
        # Format 8 without initial values starts from the ADC zero (1024):
        # 29 and 13 above the samples that start from 995 and 1011.
        fmt8 = pulx.read_record(data("wfdb-formats", "fmt8"), physical=False, use_numpy=False).d_signal
        shifted = pulx.read_record(data("wfdb-formats", "q_f8noinit"), physical=False, use_numpy=False).d_signal
        self.assertEqual([[a - 29, b - 13] for a, b in shifted], fmt8)
        micro = pulx.read_record(data("wfdb-formats", "q_uV"), stop=1, use_numpy=False)
        self.assertEqual(micro.units, ["uV", "mV"])
        self.assertAlmostEqual(micro.p_signal[0][0], (995 - 1024) / 0.2)

    def test_several_samples_per_frame_and_skew(self):
        # mfreq holds s0010_re's first 10 s at 250 frames/s: i every sample
        # (4 per frame), ii the first of each 4, avr too but with a skew of 4
        # frames, so WFDB delivers 2496 frames and avr from stored frame 4.
        source = columns(pulx.read_record(data("wfdb", "s0010_re"), physical=False, use_numpy=False,
                                          channels=[0, 1, 3]).d_signal)
        record = pulx.read_record(data("wfdb-formats", "mfreq"), physical=False, smooth_frames=False,
                                  use_numpy=False)
        self.assertEqual((record.fs, record.sig_len, record.samps_per_frame, record.skew),
                         (250, 2496, [4, 1, 1], [0, 0, 4]))
        expanded = record.e_d_signal
        self.assertEqual(expanded[0], source[0][:9984])
        self.assertEqual(expanded[1], source[1][0:9984:4])
        self.assertEqual(expanded[2], source[2][16:16 + 9984:4])
        smooth = pulx.read_record(data("wfdb-formats", "mfreq"), use_numpy=False)
        self.assertAlmostEqual(smooth.p_signal[1][0], sum(expanded[0][4:8]) / 4 / 2000)
        edf = pulx.read_record(data("wfdb-formats", "edflike"), smooth_frames=False, physical=False,
                               use_numpy=False)
        self.assertEqual((edf.fs, edf.sig_len, [len(s) for s in edf.e_d_signal]), (1, 10, [2000, 2000]))
        for values, written in zip(edf.e_d_signal, edf.checksum):
            self.assertEqual(checksum(values), written & 0xFFFF)

    def test_invalid_values_as_wfdb_reads_them(self):
        # WFDB's rdsamp (wfdb-reference/invalid) prints -32768 where it has no
        # sample: each format's least value, and in format 8, whose
        # differences of -128 are values, a running value of -32768.
        for name in ("iv8", "iv212", "iv310", "iv80", "iv61"):
            record = pulx.read_record(data("wfdb-reference", "invalid", name), physical=False, use_numpy=False)
            with open(data("wfdb-reference", "invalid", name + "_raw.txt")) as printout:
                rows = [[int(v) for v in line.split()[1:]] for line in printout]
            self.assertEqual(record.d_signal, [[None if v == -32768 else v for v in row] for row in rows], name)

    def test_skew_of_several_samples_per_frame_in_whole_frames(self):
        # skmf's signal 0 is 212x2:5: WFDB takes the skew of 5 samples as
        # (int)(5/2 + 0.5) = 3 frames, 6 samples, and delivers 718 of the 721
        # frames. Expected: WFDB's rdsamp -r skmf -H (wfdb-reference), two
        # rows per frame, the second repeating signal 1.
        record = pulx.read_record(data("wfdb-reference", "skew", "skmf"), physical=False, smooth_frames=False,
                                  use_numpy=False)
        with open(data("wfdb-reference", "skew", "skmf_rawH.txt")) as printout:
            rows = [[int(v) for v in line.split()[1:]] for line in printout]
        self.assertEqual(record.sig_len, 718)
        self.assertEqual(record.e_d_signal[0], [row[0] for row in rows])
        self.assertEqual(record.e_d_signal[1], [row[1] for row in rows[::2]])

    def test_signals_in_two_files_and_a_record_line_with_its_start(self):
        record = pulx.read_record(data("wfdb", "s0010_re"), stop=1, physical=False, use_numpy=False)
        self.assertEqual(record.d_signal[0], record.init_value)
        self.assertEqual(record.file_name[-1], "s0010_re.xyz")
        skewed = pulx.read_record(data("wfdb", "03700181"), stop=1, use_numpy=False)
        self.assertEqual(skewed.sig_name, ["MCL1", "ABP", "RESP"])
        self.assertEqual(skewed.units, ["mV", "mmHg", "mV"])
        self.assertEqual(skewed.base_datetime, pulx.wfdb.datetime.datetime(1994, 8, 15, 17, 27, 45))

    def test_invalid_samples_read_as_nan(self):
        lists = pulx.read_record(data("wfdb", "v102s"), use_numpy=False)
        self.assertEqual(sum(math.isnan(v) for row in lists.p_signal for v in row), 23)
        raw = pulx.read_record(data("wfdb", "v102s"), physical=False, use_numpy=False)
        self.assertEqual(sum(v is None for row in raw.d_signal for v in row), 23)
        for values, written in zip(columns(raw.d_signal), raw.checksum):  # -2048 is what is stored
            self.assertEqual(checksum(-2048 if v is None else v for v in values), written & 0xFFFF)
        if numpy is not None:
            arrays = pulx.read_record(data("wfdb", "v102s"))
            self.assertEqual(int(numpy.isnan(arrays.p_signal).sum()), 23)


class MultiSegment(unittest.TestCase):
    def segment(self, name):
        return pulx.read_record(data("wfdb-formats", name), use_numpy=False).p_signal

    def test_fixed_layout(self):
        record = pulx.read_record(data("wfdb-formats", "multiseg"), use_numpy=False)
        self.assertEqual((record.sig_len, record.n_seg, record.seg_name, record.seg_len),
                         (3600, 4, ["ms_0001", "~", "ms_0002", "ms_0003"], [1080, 360, 1080, 1080]))
        rows = record.p_signal
        self.assertEqual(rows[:1080], self.segment("ms_0001"))
        self.assertTrue(all(math.isnan(v) for row in rows[1080:1440] for v in row))
        self.assertEqual(rows[1440:2520], self.segment("ms_0002"))
        self.assertEqual(rows[2520:], self.segment("ms_0003"))
        part = pulx.read_record(data("wfdb-formats", "multiseg"), start=1000, stop=1500, use_numpy=False)
        self.assertEqual(part.p_signal[:80], rows[1000:1080])
        self.assertEqual(part.p_signal[440:], rows[1440:1500])

    def test_variable_layout(self):
        # The layout names MLII (gain 200, baseline 1024) and V5 (gain 400,
        # baseline 0); vl_0002 lacks MLII, vl_0003 has them swapped.
        record = pulx.read_record(data("wfdb-formats", "varlayout"), physical=False, use_numpy=False)
        self.assertEqual((record.sig_name, record.adc_gain, record.baseline), (["MLII", "V5"], [200, 400], [1024, 0]))
        rows = record.d_signal
        self.assertEqual(rows[0], [995, (1011 - 1024) * 2])
        self.assertEqual(rows[1080], [None, None])
        self.assertIsNone(rows[1440][0])
        self.assertEqual(rows[1440][1], pulx.read_record(data("wfdb-formats", "vl_0002"), stop=1,
                                                         physical=False, use_numpy=False).d_signal[0][0])
        first = pulx.read_record(data("wfdb-formats", "vl_0003"), stop=1, use_numpy=False).p_signal[0]
        physical = pulx.read_record(data("wfdb-formats", "varlayout"), start=2520, stop=2521, use_numpy=False)
        self.assertEqual(physical.p_signal[0], [first[1], first[0]])


class Annotations(unittest.TestCase):
    def test_record_100(self):
        annotations = pulx.read_annotations(data("wfdb", "100"), use_numpy=False)
        self.assertEqual(annotations.ann_len, 2274)
        self.assertEqual((annotations.sample[0], annotations.symbol[0], annotations.aux_note[0]), (18, "+", "(N"))
        beats = [s for s, symbol in zip(annotations.sample, annotations.symbol) if symbol == "N"]
        self.assertEqual(beats[:4], [77, 370, 662, 946])
        self.assertEqual((annotations.sample[-1], annotations.fs), (649991, 360))
        self.assertEqual(annotations.label_store[:2], [28, 1])
        # The first minute (100s) holds the same annotations as 100 there.
        minute = pulx.read_annotations(data("wfdb", "100"), stop=21600, use_numpy=False)
        short = pulx.read_annotations(data("wfdb", "100s.atr"), use_numpy=False)
        self.assertEqual((short.sample, short.symbol, short.aux_note), (minute.sample, minute.symbol, minute.aux_note))
        self.assertEqual(pulx.read_annotations(data("wfdb-formats", "fmt212"), use_numpy=False).ann_len, 14)
        self.assertEqual(pulx.read_annotations(data("wfdb", "100"), start=1.0, stop=2.0, use_numpy=False).sample,
                         [370, 662])

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_numpy_arrays(self):
        annotations = pulx.read_annotations(data("wfdb", "100"))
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
        got = pulx.read_annotations(path, use_numpy=False)
        self.assertIsNone(got.fs)
        self.assertEqual(list(zip(got.sample, got.symbol, got.subtype, got.chan, got.num, got.aux_note)),
                         [(5, "N", 0, 0, 0, ""), (15, "V", 7, 2, 3, ""), (100016, "N", 0, 2, 3, ""),
                          (100020, "+", 0, 2, 3, "(AFIB")])
        for cut in (len(stream) - 5, 13):  # inside the text, inside the skip interval
            with open(path, "wb") as out:
                out.write(stream[:cut])
            with self.assertRaises(pulx.RecordError):
                pulx.read_annotations(path)
        # Bytes above 0x7F come back as they are stored (latin-1; 0xFC is
        # no U+FFFD), the longest text whole.
        text = bytes(range(0x80, 0x100)) + b"\xfc" * 127
        with open(path, "wb") as out:
            out.write(word(1, 5) + word(63, len(text)) + text + b"\0" + word(1, 1) + word(63, 2) + b"\xfc!" + word(0))
        got = pulx.read_annotations(path, use_numpy=False)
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
            got = pulx.read_annotations(os.path.join(folder, "an"), extension=annotator, use_numpy=False)
            self.assertEqual(list(zip(got.sample, got.symbol, got.subtype, got.chan, got.num, got.aux_note)),
                             expected, annotator)
            self.assertEqual((got.fs, got.resolution), (250, resolution), annotator)
        high = pulx.read_annotations(os.path.join(folder, "an"), extension="thi", use_numpy=False)
        self.assertEqual(high.ticks[2:5], [998, 1000, 1001])
        self.assertEqual(pulx.read_annotations(os.path.join(folder, "an"), extension="lab").custom_labels,
                         {42: "X", 43: "Yy", 44: "ZZ"})


class Playable(unittest.TestCase):
    def test_a_record_written_for_the_library_reads_back_and_loads(self):
        # Device.play() hands a WfdbRecord to the library as a format-16
        # record: values that do not fit 16 bits at their gain get a smaller
        # one, invalid samples become 0; the library's loader takes it.
        for name, stop in (("wfdb-formats/fmt32", 3600), ("wfdb/v102s", 2500), ("wfdb/03700181", 500)):
            with self.subTest(record=name):
                record = pulx.read_record(data(*name.split("/")), stop=stop, use_numpy=False)
                folder = tempfile.mkdtemp(prefix="pulx-playable-")
                self.addCleanup(shutil.rmtree, folder)
                path = pulx.wfdb._write_playable(record, folder)
                back = pulx.read_record(path, use_numpy=False)
                self.assertEqual((back.sig_len, back.fs, back.sig_name, back.units, back.fmt),
                                 (record.sig_len, record.fs, record.sig_name, record.units, [16] * record.n_sig))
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
            (lambda: pulx.read_record(data("wfdb", "no_such_record")), pulx.MissingFileError, "no_such_record.hea"),
            (lambda: pulx.read_record(data("wfdb", "1003")), pulx.MissingFileError, "1003.dat"),
            (lambda: pulx.read_record(data("wfdb", "100.dat.hea")), pulx.MissingFileError, "100.dat.hea"),
            (lambda: pulx.read_record(self.write("x.hea", "x\n")), pulx.RecordError, "number of signals"),
            (lambda: pulx.read_record(self.write("y.hea", "y 2 360\ny.dat 212\n")), pulx.RecordError,
             "2 signals, the header describes 1"),
            (lambda: pulx.read_record(self.write("z.hea", "z 1 360\nz.dat 212q 200\n")), pulx.RecordError,
             "format '212q'"),
            (lambda: pulx.read_record(flac), pulx.UnsupportedError, "FLAC"),
            (lambda: pulx.read_record(nested), pulx.UnsupportedError, "itself a multi-segment record"),
            (lambda: pulx.read_record(data("wfdb", "100"), stop=650001), pulx.ArgumentError, "beyond the end"),
            (lambda: pulx.read_record(data("wfdb", "100"), start=-1), pulx.ArgumentError, "before"),
            (lambda: pulx.read_record(data("wfdb", "100"), start="1:75"), pulx.ArgumentError, "below 60"),
            (lambda: pulx.read_record(data("wfdb", "100"), channels=[2]), pulx.NotFoundError, "no signal 2"),
            (lambda: pulx.read_annotations(data("wfdb", "100"), extension="qrs"), pulx.MissingFileError, "100.qrs"),
        ]
        for call, kind, words in cases:
            with self.subTest(words=words):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIsInstance(caught.exception, pulx.PulxError)
                self.assertIn(words, str(caught.exception))
        with self.assertRaises(FileNotFoundError):
            pulx.read_record(data("wfdb", "no_such_record"))
        with self.assertRaises(TypeError):
            pulx.read_record(data("wfdb", "100"), stop=True)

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
                    pulx.read_annotations(path)
                else:
                    pulx.read_record(os.path.join(folder, name), smooth_frames=run % 2 == 0 or name == "multiseg")
            except pulx.PulxError:
                pass


if __name__ == "__main__":
    unittest.main()
