"""WFDB records and annotations read in Python, in the style of PhysioNet's
wfdb-python (rdrecord, rdann).

The library's exported functions read a WFDB record only to play it: they
hand out the record's description and keep the samples, as the twelve lead
values of the outputs, to themselves. This module therefore reads the files
itself, following PhysioNet's header(5), signal(5) and annot(5) pages:

- headers: the record line name[/segments] signals [frequency[/counter
  [(base)]] [samples [time [date]]]] (a missing frequency is 250 Hz), signal
  lines file format[xspf][:skew][+offset] [gain[(baseline)][/units]
  [resolution [zero [initial [checksum [block [description]]]]]]] (a gain of
  0 or none is 200), comment lines ("#") anywhere; LF or CR LF line ends;
- signal files in formats 8, 16, 24, 32, 61, 80, 160, 212, 310 and 311, any
  number of files per record, several samples per frame, skews and byte
  offsets; format 0 (file "~") holds no samples;
- multi-segment records of fixed or variable layout made of single-segment
  records and null segments ("~");
- annotation files in the MIT format.

The compressed formats 508, 516 and 524 (FLAC) and multi-segment records
nested in another raise UnsupportedError; a file that does not parse raises
RecordError, one that is missing MissingFileError.

Samples that the record marks invalid (the least value of the format, for
example -2048 in format 212, -32768 in format 16) and the places where a
multi-segment record has no sample read as NaN in p_signal and as None
(lists) or the format's invalid value (numpy) in d_signal.
"""

import array
import datetime
import itertools
import math
import numbers
import os
import re
import sys

from ._errors import ArgumentError, MissingFileError, RecordError, UnsupportedError

try:
    import numpy as _numpy
except ImportError:  # numpy is optional
    _numpy = None

__all__ = ["WfdbRecord", "Annotation", "read_record", "read_annotations", "ANNOTATION_SYMBOLS",
           "FORMATS", "sample_of"]

# Formats with a reader: bytes per sample of the byte-aligned ones, and the
# packed ones as (samples, bytes) per group.
_SAMPLE_BYTES = {8: 1, 80: 1, 16: 2, 61: 2, 160: 2, 24: 3, 32: 4}
_GROUPS = {212: (2, 3), 310: (3, 4), 311: (3, 4)}
FORMATS = tuple(sorted(list(_SAMPLE_BYTES) + list(_GROUPS)))

# The value a format stores for a sample the record does not have (format 8,
# whose differences have none: a running value of -32768, as WFDB takes it).
_INVALID = {8: -32768, 80: -128, 16: -32768, 61: -32768, 160: -32768, 24: -(1 << 23), 32: -(1 << 31), 212: -2048,
            310: -512, 311: -512}
_NULL_INVALID = -32768  # for samples of a null segment or file "~"

# Resolution in bits when the signal line gives none.
_DEFAULT_RESOLUTION = {8: 8, 80: 8, 16: 16, 61: 16, 160: 16, 24: 24, 32: 32, 212: 12, 310: 10, 311: 10}

_DEFAULT_FREQUENCY = 250.0
_DEFAULT_GAIN = 200.0
_MAX_HEADER_BYTES = 1 << 20
_MAX_FRAME_SAMPLES = 1 << 20   # samples per frame over a file's signals
_MAX_READ_SAMPLES = 1 << 31    # samples one read_record call builds

# The mnemonics of the annotation codes 0 to 63, as the WFDB tools print
# them; the null annotation (0) has none, codes the published table leaves
# undefined print as their number.
ANNOTATION_SYMBOLS = tuple(
    ["", "N", "L", "R", "a", "V", "F", "J", "A", "S", "E", "j", "/", "Q", "~", "[15]", "|", "[17]", "s",
     "T", "*", "D", "\"", "=", "p", "B", "^", "t", "+", "u", "?", "!", "[", "]", "e", "n", "@", "x", "f",
     "(", ")", "r", "`", "'"] + ["[%d]" % code for code in range(44, 64)])


# ---------------------------------------------------------------------------
# Times: a sample number (int), seconds (float) or the tool's time text
# ---------------------------------------------------------------------------

_TIME_TEXT = re.compile(r"^(?:(\d+):)??(?:(\d+):)?(\d+(?:\.\d*)?|\.\d+)$")


def _nearest(value):
    return int(math.floor(value + 0.5))


def sample_of(value, fs, what="time"):
    """The sample number that value names: an int is a sample number, a float
    seconds (to the nearest sample: 2.5 s at 125 Hz is sample 313), a text as
    the pulx tool writes times ("12.5", "2:14.875", "1:02:01", "s4500").
    None stays None."""
    if value is None:
        return None
    if isinstance(value, bool):
        raise TypeError("%s: a sample number (int) or seconds (float), not %r" % (what, value))
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real):
        if not math.isfinite(value):
            raise ArgumentError("%s: %r is no time" % (what, value))
        if not fs:
            raise ArgumentError("%s: seconds need a sampling frequency" % what)
        return _nearest(float(value) * fs)
    if isinstance(value, str):
        text = value.strip()
        if text.startswith("s") and text[1:].isdigit():
            return int(text[1:])
        match = _TIME_TEXT.match(text)
        if not match:
            raise ArgumentError("%s: %r is no time (seconds, m:ss, h:mm:ss or sNUMBER)" % (what, value))
        hours, minutes, seconds = match.group(1), match.group(2), float(match.group(3))
        if minutes is not None and seconds >= 60:
            raise ArgumentError("%s: %r: minutes and seconds after a colon must be below 60" % (what, value))
        if hours is not None and int(minutes) >= 60:
            raise ArgumentError("%s: %r: minutes and seconds after a colon must be below 60" % (what, value))
        total = seconds + 60 * int(minutes or 0) + 3600 * int(hours or 0)
        return sample_of(total, fs, what)
    raise TypeError("%s: a sample number (int) or seconds (float), not %r" % (what, value))


# ---------------------------------------------------------------------------
# Headers
# ---------------------------------------------------------------------------

class _Signal:
    """One signal line."""

    def __init__(self):
        self.file_name = ""
        self.fmt = 0
        self.spf = 1
        self.skew = 0
        self.byte_offset = 0
        self.adc_gain = _DEFAULT_GAIN
        self.baseline = 0
        self.units = "mV"
        self.adc_res = 0
        self.adc_zero = 0
        self.init_value = 0
        self.checksum = None
        self.block_size = 0
        self.description = ""


class _Header:
    def __init__(self, path):
        self.path = path
        self.directory = os.path.dirname(path)
        self.record_name = ""
        self.n_seg = 0
        self.n_sig = 0
        self.fs = _DEFAULT_FREQUENCY
        self.counter_freq = None
        self.base_counter = None
        self.sig_len = None
        self.base_time = None
        self.base_date = None
        self.signals = []
        self.segments = []  # (name, frames) of a multi-segment record
        self.comments = []


_NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"
_FREQUENCY = re.compile(r"^(%s)(?:/(%s)(?:\((%s)\))?)?$" % (_NUMBER, _NUMBER, _NUMBER))
_FORMAT = re.compile(r"^(\d+)(?:x(\d+))?(?::(\d+))?(?:\+(\d+))?$")
_GAIN = re.compile(r"^(%s)(?:\(([-+]?\d+)\))?(?:/(\S+))?$" % _NUMBER)
_BASE_TIME = re.compile(r"^(\d{1,2}):(\d{1,2})(?::(\d{1,2}(?:\.\d*)?))?$")
_BASE_DATE = re.compile(r"^(\d{1,2})/(\d{1,2})/(\d{1,4})$")


def _integer(text, what, line_number):
    try:
        return int(text)
    except ValueError:
        raise RecordError("line %d: %s %r is not a whole number" % (line_number, what, text)) from None


def _parse_base_time(text, line_number):
    match = _BASE_TIME.match(text)
    if not match:
        raise RecordError("line %d: base time %r is not hh:mm:ss" % (line_number, text))
    hours, minutes = int(match.group(1)), int(match.group(2))
    seconds = float(match.group(3) or 0)
    whole = int(seconds)
    try:
        return datetime.time(hours, minutes, whole, _nearest((seconds - whole) * 1e6) if whole < 60 else 0)
    except ValueError as error:
        raise RecordError("line %d: base time %r: %s" % (line_number, text, error)) from None


def _parse_base_date(text, line_number):
    match = _BASE_DATE.match(text)
    if not match:
        raise RecordError("line %d: base date %r is not dd/mm/yyyy" % (line_number, text))
    try:
        return datetime.date(int(match.group(3)), int(match.group(2)), int(match.group(1)))
    except ValueError as error:
        raise RecordError("line %d: base date %r: %s" % (line_number, text, error)) from None


def _parse_record_line(header, fields, line_number):
    name, _, segments = fields[0].partition("/")
    header.record_name = name
    if segments:
        header.n_seg = _integer(segments, "segment count", line_number)
        if header.n_seg <= 0:
            raise RecordError("line %d: a multi-segment record needs at least one segment" % line_number)
    if len(fields) < 2:
        raise RecordError("line %d: the record line gives no number of signals" % line_number)
    header.n_sig = _integer(fields[1], "number of signals", line_number)
    if header.n_sig < 0:
        raise RecordError("line %d: negative number of signals" % line_number)
    if len(fields) > 2:
        match = _FREQUENCY.match(fields[2])
        if not match:
            raise RecordError("line %d: sampling frequency %r does not parse" % (line_number, fields[2]))
        fs = float(match.group(1))
        header.fs = fs if fs > 0 and math.isfinite(fs) else _DEFAULT_FREQUENCY
        if match.group(2) is not None:
            counter = float(match.group(2))
            header.counter_freq = counter if counter > 0 else header.fs
            header.base_counter = float(match.group(3)) if match.group(3) is not None else 0.0
    if len(fields) > 3:
        length = _integer(fields[3], "number of samples", line_number)
        if length < 0:
            raise RecordError("line %d: negative number of samples" % line_number)
        header.sig_len = length or None  # 0: to the end of the signal files
    if len(fields) > 4:
        header.base_time = _parse_base_time(fields[4], line_number)
    if len(fields) > 5:
        header.base_date = _parse_base_date(fields[5], line_number)


def _parse_signal_line(line, index, line_number):
    parts = line.split(None, 8)
    signal = _Signal()
    signal.file_name = parts[0]
    if len(parts) < 2:
        raise RecordError("line %d: signal %d gives no format" % (line_number, index))
    match = _FORMAT.match(parts[1])
    if not match:
        raise RecordError("line %d: signal %d: format %r does not parse" % (line_number, index, parts[1]))
    signal.fmt = int(match.group(1))
    signal.spf = int(match.group(2) or 1)
    signal.skew = int(match.group(3) or 0)
    signal.byte_offset = int(match.group(4) or 0)
    if signal.spf < 1:
        raise RecordError("line %d: signal %d: 0 samples per frame" % (line_number, index))
    baseline = None
    if len(parts) > 2:
        match = _GAIN.match(parts[2])
        if not match:
            raise RecordError("line %d: signal %d: gain %r does not parse" % (line_number, index, parts[2]))
        gain = float(match.group(1))
        signal.adc_gain = gain if gain != 0 and math.isfinite(gain) else _DEFAULT_GAIN
        if match.group(2) is not None:
            baseline = int(match.group(2))
        if match.group(3) is not None:
            signal.units = match.group(3)
    signal.adc_res = _DEFAULT_RESOLUTION.get(signal.fmt, 0)
    if len(parts) > 3:
        signal.adc_res = _integer(parts[3], "ADC resolution", line_number)
    if len(parts) > 4:
        signal.adc_zero = _integer(parts[4], "ADC zero", line_number)
    signal.baseline = signal.adc_zero if baseline is None else baseline
    signal.init_value = signal.adc_zero
    if len(parts) > 5:
        signal.init_value = _integer(parts[5], "initial value", line_number)
    if len(parts) > 6:
        signal.checksum = _integer(parts[6], "checksum", line_number)
    if len(parts) > 7:
        signal.block_size = _integer(parts[7], "block size", line_number)
    signal.description = parts[8].rstrip() if len(parts) > 8 else ""
    return signal


def _parse_header(text, path):
    header = _Header(path)
    record_seen = False
    for line_number, raw in enumerate(text.split("\n"), 1):
        line = raw.rstrip("\r")
        stripped = line.strip()
        if not stripped:
            continue
        if stripped.startswith("#"):
            header.comments.append(stripped[1:].strip())
            continue
        fields = stripped.split()
        if not record_seen:
            _parse_record_line(header, fields, line_number)
            record_seen = True
        elif header.n_seg:
            if len(header.segments) < header.n_seg:
                if len(fields) < 2:
                    raise RecordError("line %d: segment line gives no length" % line_number)
                length = _integer(fields[1], "segment length", line_number)
                if length < 0:
                    raise RecordError("line %d: negative segment length" % line_number)
                header.segments.append((fields[0], length))
        elif len(header.signals) < header.n_sig:
            header.signals.append(_parse_signal_line(stripped, len(header.signals), line_number))
    if not record_seen:
        raise RecordError("no record line")
    if header.n_seg and len(header.segments) < header.n_seg:
        raise RecordError("the record line names %d segments, the header lists %d"
                          % (header.n_seg, len(header.segments)))
    if not header.n_seg and len(header.signals) < header.n_sig:
        raise RecordError("the record line names %d signals, the header describes %d"
                          % (header.n_sig, len(header.signals)))
    return header


def _header_path(path):
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return path if path.endswith(".hea") else path + ".hea"


def _read_header(path):
    if not os.path.isfile(path):
        if not os.path.exists(path):
            raise MissingFileError(2, "No such file or directory", path)
        raise RecordError("%s: not a regular file" % path)
    with open(path, "rb") as source:
        data = source.read(_MAX_HEADER_BYTES + 1)
    if len(data) > _MAX_HEADER_BYTES:
        raise RecordError("%s: larger than a header can be (%d bytes)" % (path, _MAX_HEADER_BYTES))
    if b"\0" in data:
        raise RecordError("%s: not a WFDB header (it holds NUL bytes)" % path)
    try:
        return _parse_header(data.decode("utf-8", "replace"), path)
    except RecordError as error:
        raise RecordError("%s: %s" % (path, error)) from None


# ---------------------------------------------------------------------------
# Signal files
# ---------------------------------------------------------------------------

def _words(data, code, size):
    values = array.array(code)
    if values.itemsize != size:
        values = array.array({"H": "I", "I": "L", "h": "i", "i": "l"}[code])
        if values.itemsize != size:  # no such integer type here: decode by hand
            order = "little"
            signed = code.islower()
            return [int.from_bytes(data[i:i + size], order, signed=signed)
                    for i in range(0, len(data) - size + 1, size)]
    values.frombytes(data[:len(data) - len(data) % size])
    if sys.byteorder == "big":
        values.byteswap()
    return values


def _signed(values, bits):
    sign = 1 << (bits - 1)
    full = 1 << bits
    return [v - full if v & sign else v for v in values]


def _decode(data, fmt):
    """The samples the bytes hold, in stored order (for format 8 the stored
    differences); a group cut short at the end gives the samples whose bits
    are all there."""
    if fmt == 16:
        return list(_words(data, "h", 2))
    if fmt == 61:
        swapped = bytearray(data[:len(data) & ~1])
        swapped[0::2], swapped[1::2] = swapped[1::2], swapped[0::2]
        return list(_words(bytes(swapped), "h", 2))
    if fmt == 160:
        return [v - 32768 for v in _words(data, "H", 2)]
    if fmt == 32:
        return list(_words(data, "i", 4))
    if fmt == 24:
        whole = len(data) - len(data) % 3
        return _signed([x | (y << 8) | (z << 16) for x, y, z in
                        zip(data[0:whole:3], data[1:whole:3], data[2:whole:3])], 24)
    if fmt == 80:
        return [v - 128 for v in data]
    if fmt == 8:
        return [v - 256 if v & 0x80 else v for v in data]
    if fmt == 212:
        # Two 12-bit samples in three bytes: the first in byte 0 and the low
        # half of byte 1, the second in byte 2 and the high half of byte 1.
        whole = len(data) // 3
        low, middle, high = data[0::3], data[1::3], data[2::3]
        first = [x | ((y & 0x0F) << 8) for x, y in zip(low, middle)]
        second = [z | ((y & 0xF0) << 4) for y, z in zip(middle[:whole], high)]
        samples = [0] * (len(first) + len(second))
        samples[0::2], samples[1::2] = first, second
        return _signed(samples, 12)
    if fmt == 310:
        # Three 10-bit samples in two 16-bit words: bits 1 to 10 of each word
        # are the first two; the third has the top five bits of the first
        # word as its low half and those of the second as its high half.
        words = _words(data[:len(data) & ~1], "H", 2)
        first, second = words[0::2], words[1::2]
        samples = [0] * (len(first) + 2 * len(second))
        samples[0::3] = [(w >> 1) & 0x3FF for w in first]
        samples[1::3] = [(w >> 1) & 0x3FF for w in second]
        samples[2::3] = [(a >> 11) | ((b >> 11) << 5) for a, b in zip(first, second)]
        return _signed(samples, 10)
    if fmt == 311:
        # Three 10-bit samples in one 32-bit word: bits 0-9, 10-19, 20-29.
        whole = len(data) // 4
        words = list(_words(data[:whole * 4], "I", 4))
        rest = len(data) - whole * 4
        samples = [0] * (3 * whole)
        samples[0::3] = [w & 0x3FF for w in words]
        samples[1::3] = [(w >> 10) & 0x3FF for w in words]
        samples[2::3] = [(w >> 20) & 0x3FF for w in words]
        if rest >= 2:
            tail = int.from_bytes(data[whole * 4:], "little")
            samples.extend((tail >> (10 * i)) & 0x3FF for i in range(rest - 1))
        return _signed(samples, 10)
    raise UnsupportedError("signal format %d" % fmt)


def _samples_in(byte_count, fmt):
    if fmt in _SAMPLE_BYTES:
        return byte_count // _SAMPLE_BYTES[fmt]
    per, size = _GROUPS[fmt]
    whole, rest = divmod(byte_count, size)
    partial = 0
    if rest >= 2:
        partial = rest - 1 if fmt == 311 else 1
    return whole * per + partial


def _byte_span(first, count, fmt):
    """(byte position, bytes to read, samples to drop) for count samples from
    sample first."""
    if fmt in _SAMPLE_BYTES:
        size = _SAMPLE_BYTES[fmt]
        return first * size, count * size, 0
    per, size = _GROUPS[fmt]
    group, drop = divmod(first, per)
    groups = -(-(drop + count) // per)
    return group * size, groups * size, drop


class _Group:
    """The signals of one signal file, in header order."""

    def __init__(self, file_name, fmt, byte_offset):
        self.file_name = file_name
        self.fmt = fmt
        self.byte_offset = byte_offset
        self.members = []  # signal indices
        self.frame = 0     # samples per frame over the members
        self.path = None
        self.stored = None  # whole frames in the file (None: no file)


def _check_format(fmt, where):
    if fmt in (508, 516, 524):
        raise UnsupportedError("%s: format %d (FLAC compressed) is not read" % (where, fmt))
    if fmt != 0 and fmt not in FORMATS:
        raise UnsupportedError("%s: signal format %d is not read (readable: %s)"
                               % (where, fmt, ", ".join(str(f) for f in FORMATS)))


def _groups_of(header):
    groups = []
    for index, signal in enumerate(header.signals):
        if not groups or groups[-1].file_name != signal.file_name:
            _check_format(signal.fmt, "%s, signal %d" % (header.path, index))
            groups.append(_Group(signal.file_name, signal.fmt, signal.byte_offset))
        group = groups[-1]
        if signal.fmt != group.fmt:
            raise RecordError("%s: signal %d is in format %d, the others of %s in %d"
                              % (header.path, index, signal.fmt, signal.file_name, group.fmt))
        group.members.append(index)
        group.frame += signal.spf
        if group.frame > _MAX_FRAME_SAMPLES:
            raise RecordError("%s: a frame of %s holds more than %d samples" % (header.path, signal.file_name,
                                                                            _MAX_FRAME_SAMPLES))
    for group in groups:
        if group.file_name == "~" or group.fmt == 0:
            continue
        group.path = os.path.join(header.directory, group.file_name)
        if not os.path.isfile(group.path):
            if not os.path.exists(group.path):
                raise MissingFileError(2, "No such file or directory", group.path)
            raise RecordError("%s: not a regular file" % group.path)
        size = os.path.getsize(group.path) - group.byte_offset
        group.stored = _samples_in(max(size, 0), group.fmt) // group.frame
    return groups


def _read_group(header, group, first, count):
    """The stored samples of count frames from frame first of the group: a
    flat list of whole frames, frame after frame (fewer at the end of the
    file)."""
    fmt = group.fmt
    frame = group.frame
    # Format 8 stores differences: they are read from the start of the file.
    first_sample = 0 if fmt == 8 else first * frame
    wanted = ((first + count) if fmt == 8 else count) * frame
    position, length, drop = _byte_span(first_sample, wanted, fmt)
    with open(group.path, "rb") as source:
        source.seek(0, os.SEEK_END)
        held = source.tell() - group.byte_offset - position
        source.seek(group.byte_offset + position)
        data = source.read(max(0, min(length, held)))
    samples = _decode(data, fmt)[drop:drop + wanted]
    del samples[len(samples) - len(samples) % frame:]
    if fmt == 8:
        # Each signal's samples, in time order, add up its differences from
        # its initial value.
        frames = len(samples) // frame
        offset = 0
        for index in group.members:
            signal = header.signals[index]
            spf = signal.spf
            differences = [samples[t * frame + offset + k] for t in range(frames) for k in range(spf)]
            values = list(itertools.accumulate(differences, initial=signal.init_value))[1:]
            for k in range(spf):
                samples[offset + k::frame] = values[k::spf]
            offset += spf
        del samples[:first * frame]
    return samples


def _skew_frames(signal):
    """A signal's skew in whole frames, as WFDB takes the skew written in
    samples: (int)(skew / samples per frame + 0.5)."""
    return int(signal.skew / signal.spf + 0.5)


def _record_length(header, groups):
    """Frames the record has: the header's count, cut to what every signal's
    file holds past its skew; the files' frames when the header gives none."""
    held = [group.stored - _skew_frames(header.signals[index])
            for group in groups if group.stored is not None for index in group.members]
    available = max(0, min(held)) if held else None
    if header.sig_len is None:
        return available or 0
    return header.sig_len if available is None else min(header.sig_len, available)


def _single_values(header, groups, first, count, channels):
    """Per wanted signal, its samples of count frames from frame first in
    stored units, every sample of the frame (SamplesPerFrame per frame),
    None where the record has none."""
    values = {}
    for group in groups:
        wanted = [index for index in group.members if index in channels]
        if not wanted:
            continue
        if group.stored is None:
            for index in wanted:
                values[index] = [None] * (count * header.signals[index].spf)
            continue
        skew = max(_skew_frames(header.signals[index]) for index in group.members)
        flat = _read_group(header, group, first, count + skew)
        frame = group.frame
        invalid = _INVALID.get(group.fmt)
        offset = 0
        for index in group.members:
            signal = header.signals[index]
            if index in wanted:
                start = _skew_frames(signal) * frame + offset
                columns = [flat[start + k::frame][:count] for k in range(signal.spf)]
                if signal.spf == 1:
                    samples = columns[0]
                else:
                    samples = [0] * (count * signal.spf)
                    for k, column in enumerate(columns):
                        samples[k::signal.spf] = column
                if invalid is not None and invalid in samples:
                    samples = [None if v == invalid else v for v in samples]
                values[index] = samples
            offset += signal.spf
    return [values[index] for index in sorted(channels)]


def _frame_means(samples, spf):
    """One value per frame: the mean of its samples, None when any is."""
    if spf == 1:
        return samples
    means = []
    for i in range(0, len(samples), spf):
        part = samples[i:i + spf]
        means.append(None if None in part else sum(part) / spf)
    return means


def _signal_entries(header):
    return [dict(file_name=s.file_name, fmt=s.fmt, samps_per_frame=s.spf, skew=s.skew,
                 byte_offset=s.byte_offset, adc_gain=s.adc_gain, baseline=s.baseline, units=s.units,
                 adc_res=s.adc_res, adc_zero=s.adc_zero, init_value=s.init_value, checksum=s.checksum,
                 block_size=s.block_size, sig_name=s.description or "sig %d" % i)
            for i, s in enumerate(header.signals)]


def _resolve_range(start, stop, fs, length, name):
    first = sample_of(start, fs, "start")
    last = sample_of(stop, fs, "stop")
    first = 0 if first is None else first
    last = length if last is None else last
    if first < 0:
        raise ArgumentError("start %r is before the record's start" % (start,))
    if last > length:
        raise ArgumentError("stop %r is beyond the end of record %s (%d samples)" % (stop, name, length))
    if first > last:
        raise ArgumentError("start %r is after stop %r" % (start, stop))
    return first, last


def _check_size(frames, samples_per_frame, name):
    if frames * max(samples_per_frame, 1) > _MAX_READ_SAMPLES:
        raise ArgumentError("record %s: %d frames of %d samples are more than one read builds; read a part "
                            "with start and stop" % (name, frames, samples_per_frame))


def _read_multi(header, start, stop, channels_asked):
    """A multi-segment record: (signal entries, per-signal frame values in the
    record's units, first frame, end frame)."""
    segments = list(header.segments)
    layout = None
    if segments and segments[0][1] == 0 and segments[0][0] != "~":
        layout = _read_header(os.path.join(header.directory, segments[0][0] + ".hea"))
        segments = segments[1:]
    headers = []
    for name, length in segments:
        if name == "~":
            headers.append(None)
            continue
        segment = _read_header(os.path.join(header.directory, name + ".hea"))
        if segment.n_seg:
            raise UnsupportedError("%s: segment %s is itself a multi-segment record" % (header.path, name))
        if abs(segment.fs - header.fs) > 1e-9 * header.fs:
            raise RecordError("%s: segment %s is at %g Hz, the record at %g Hz"
                              % (header.path, name, segment.fs, header.fs))
        headers.append(segment)
    model = layout if layout is not None else next((h for h in headers if h is not None), None)
    if model is None:
        raise RecordError("%s: no segment describes the signals" % header.path)
    entries = _signal_entries(model)[:header.n_sig]
    if len(entries) < header.n_sig:
        raise RecordError("%s: the record has %d signals, its %s segment %d"
                          % (header.path, header.n_sig, "layout" if layout else "first", len(entries)))
    for entry in entries:
        entry.update(file_name=None, fmt=None, samps_per_frame=1, skew=0, byte_offset=0, checksum=None,
                    block_size=0)
    length = sum(n for _, n in segments)
    if header.sig_len:
        length = min(length, header.sig_len)
    first, last = _resolve_range(start, stop, header.fs, length, header.record_name)
    channels = range(len(entries)) if channels_asked is None else channels_asked
    _check_size(last - first, len(channels), header.record_name)
    values = [[None] * (last - first) for _ in channels]
    at = 0
    for (name, frames), segment in zip(segments, headers):
        low, high = max(first, at), min(last, at + frames)
        if segment is not None and low < high:
            groups = _groups_of(segment)
            held = _record_length(segment, groups)
            high = min(high, at + held)
            names = [entry["sig_name"] for entry in _signal_entries(segment)]
            for out, channel in enumerate(channels):
                target = entries[channel]
                if layout is not None:
                    if target["sig_name"] not in names:
                        continue  # the segment lacks this signal
                    index = names.index(target["sig_name"])
                elif channel < len(names):
                    index = channel
                else:
                    continue
                if low >= high:
                    continue
                source = segment.signals[index]
                samples = _frame_means(_single_values(segment, groups, low - at, high - low, {index})[0],
                                       source.spf)
                scale = target["adc_gain"] / source.adc_gain
                same = scale == 1 and source.baseline == target["baseline"]
                values[out][low - first:high - first] = [
                    v if v is None or same else (v - source.baseline) * scale + target["baseline"]
                    for v in samples]
        at += frames
    return [entries[c] for c in channels], values, first, last


class WfdbRecord:
    """A WFDB record read into Python data (read_record). Attributes, as
    wfdb-python names them:

    record_name, n_sig, fs (frames per second), counter_freq, base_counter,
    sig_len (frames read), base_time (datetime.time or None), base_date
    (datetime.date or None), base_datetime (datetime.datetime when both are
    given, else None), comments (the header's comment lines, without "#"),
    sig_name, units, and per signal file_name, fmt, samps_per_frame, skew,
    byte_offset, adc_gain, baseline, adc_res, adc_zero, init_value,
    checksum, block_size (lists, one entry per signal).

    p_signal: the physical values (in each signal's units), a numpy array of
    shape (sig_len, n_sig) when numpy is installed, else a list of sig_len
    lists of n_sig floats; NaN where the record has no valid sample.
    d_signal: the same in ADC units (read_record(..., physical=False)), ints;
    invalid samples are None in lists and -32768 (or the format's invalid
    value) in arrays. With smooth_frames=False, e_p_signal / e_d_signal hold
    one sequence per signal with every sample (samps_per_frame per frame);
    otherwise a frame's samples are averaged.

    first_sample is the record's frame number of the first frame read, path
    the header file, n_seg, seg_name and seg_len describe a multi-segment
    record (n_seg 0 otherwise). The object holds only Python data: it stays
    usable whatever the library loads later, and Device.play() can play it.
    """

    def __init__(self):
        self.record_name = ""
        self.path = None
        self.n_sig = 0
        self.fs = _DEFAULT_FREQUENCY
        self.counter_freq = None
        self.base_counter = None
        self.sig_len = 0
        self.first_sample = 0
        self.base_time = None
        self.base_date = None
        self.comments = []
        self.sig_name = []
        self.units = []
        self.p_signal = None
        self.d_signal = None
        self.e_p_signal = None
        self.e_d_signal = None
        self.n_seg = 0
        self.seg_name = []
        self.seg_len = []
        for field in ("file_name", "fmt", "samps_per_frame", "skew", "byte_offset", "adc_gain", "baseline",
                      "adc_res", "adc_zero", "init_value", "checksum", "block_size"):
            setattr(self, field, [])

    @property
    def base_datetime(self):
        if self.base_date is None or self.base_time is None:
            return None
        return datetime.datetime.combine(self.base_date, self.base_time)

    @property
    def seconds(self):
        """Length of what was read, in seconds."""
        return self.sig_len / self.fs if self.fs else 0.0

    def signal(self, name_or_index, physical=True):
        """One signal's frame values as a list (or numpy column)."""
        index = name_or_index
        if isinstance(name_or_index, str):
            if name_or_index not in self.sig_name:
                from ._errors import NotFoundError
                raise NotFoundError("record %s has no signal %r (it has %s)"
                                    % (self.record_name, name_or_index, ", ".join(self.sig_name)))
            index = self.sig_name.index(name_or_index)
        table = self.p_signal if physical else self.d_signal
        if table is None:
            raise ArgumentError("record %s was read with physical=%s" % (self.record_name, not physical))
        if _numpy is not None and isinstance(table, _numpy.ndarray):
            return table[:, index]
        return [row[index] for row in table]

    def __repr__(self):
        return "<pulx.WfdbRecord %s: %d signals (%s) at %g Hz, %d samples from %d>" % (
            self.record_name, self.n_sig, ", ".join(self.sig_name), self.fs, self.sig_len, self.first_sample)


def _table(columns, physical, entries, use_numpy):
    """Rows of frames from per-signal columns of stored values."""
    if physical:
        converted = []
        for column, entry in zip(columns, entries):
            gain, baseline = entry["adc_gain"], entry["baseline"]
            converted.append([math.nan if v is None else (v - baseline) / gain for v in column])
        if use_numpy:
            return _numpy.array(converted, dtype=float).T.reshape(-1, len(columns)) if columns else \
                _numpy.zeros((0, 0))
        return [list(row) for row in zip(*converted)]
    rounded = [[None if v is None else (v if isinstance(v, int) else _nearest(v)) for v in column]
               for column in columns]
    if use_numpy:
        marks = [_INVALID.get(entry["fmt"], _NULL_INVALID) for entry in entries]
        filled = [[mark if v is None else v for v in column] for column, mark in zip(rounded, marks)]
        return _numpy.array(filled, dtype=_numpy.int64).T.reshape(-1, len(columns)) if columns else \
            _numpy.zeros((0, 0), dtype=_numpy.int64)
    return [list(row) for row in zip(*rounded)]


def _expanded(columns, physical, entries, use_numpy):
    result = []
    for column, entry in zip(columns, entries):
        if physical:
            values = [math.nan if v is None else (v - entry["baseline"]) / entry["adc_gain"] for v in column]
            result.append(_numpy.array(values, dtype=float) if use_numpy else values)
        else:
            mark = _INVALID.get(entry["fmt"], _NULL_INVALID)
            values = [mark if v is None else v for v in column] if use_numpy else column
            result.append(_numpy.array(values, dtype=_numpy.int64) if use_numpy else values)
    return result


def read_record(path, start=None, stop=None, channels=None, physical=True, smooth_frames=True,
                use_numpy=None):
    """Reads a WFDB record into a WfdbRecord.

    path: the header file ("data/100.hea") or the record without ".hea"
    ("data/100"); the signal files are looked for beside it.
    start, stop: the part to read, from start up to (not including) stop.
    An int is a sample (frame) number, a float seconds ("2.5" at 125 Hz is
    sample 313, the nearest), a text as the pulx tool writes times ("1:30",
    "s4500"). None: the record's start or end. A range outside the record
    raises ArgumentError.
    channels: the indices of the signals to read (default all).
    physical: p_signal in physical units (True) or d_signal in ADC units.
    smooth_frames: a signal with several samples per frame gives their mean
    (True) or, in e_p_signal / e_d_signal, every sample (False; not for
    multi-segment records).
    use_numpy: arrays (True) or lists (False); by default arrays when numpy
    is installed.

    Raises MissingFileError (a FileNotFoundError), RecordError,
    UnsupportedError or ArgumentError, all PulxError, with the reason."""
    if use_numpy is None:
        use_numpy = _numpy is not None
    elif use_numpy and _numpy is None:
        raise ImportError("numpy is not installed")
    header = _read_header(_header_path(path))
    record = WfdbRecord()
    record.path = header.path
    record.record_name = header.record_name
    record.fs = header.fs
    record.counter_freq = header.counter_freq
    record.base_counter = header.base_counter
    record.base_time = header.base_time
    record.base_date = header.base_date
    record.comments = list(header.comments)
    if channels is not None:
        channels = [int(c) for c in channels]
        for channel in channels:
            if not 0 <= channel < header.n_sig:
                from ._errors import NotFoundError
                raise NotFoundError("record %s has %d signals: no signal %d"
                                    % (header.record_name, header.n_sig, channel))
    if header.n_seg:
        if not smooth_frames:
            raise UnsupportedError("%s: a multi-segment record is read with smooth_frames=True" % header.path)
        entries, columns, first, last = _read_multi(header, start, stop, channels)
        record.n_seg = header.n_seg
        record.seg_name = [name for name, _ in header.segments]
        record.seg_len = [frames for _, frames in header.segments]
    else:
        groups = _groups_of(header)
        length = _record_length(header, groups)
        first, last = _resolve_range(start, stop, header.fs, length, header.record_name)
        wanted = set(range(header.n_sig) if channels is None else channels)
        _check_size(last - first, sum(header.signals[i].spf for i in wanted), header.record_name)
        ordered = sorted(wanted)
        values = _single_values(header, groups, first, last - first, wanted) if wanted else []
        by_index = dict(zip(ordered, values))
        order = list(range(header.n_sig)) if channels is None else channels
        every = _signal_entries(header)
        entries = [every[i] for i in order]
        if smooth_frames:
            columns = [_frame_means(by_index[i], header.signals[i].spf) for i in order]
        else:
            columns = [by_index[i] for i in order]
    record.first_sample = first
    record.sig_len = last - first
    record.n_sig = len(entries)
    for field in ("file_name", "fmt", "samps_per_frame", "skew", "byte_offset", "adc_gain", "baseline",
                  "adc_res", "adc_zero", "init_value", "checksum", "block_size"):
        setattr(record, field, [entry[field] for entry in entries])
    record.sig_name = [entry["sig_name"] for entry in entries]
    record.units = [entry["units"] for entry in entries]
    if smooth_frames:
        table = _table(columns, physical, entries, use_numpy)
        if use_numpy and not entries:
            table = table.reshape(record.sig_len, 0)
        if physical:
            record.p_signal = table
        else:
            record.d_signal = table
    else:
        expanded = _expanded(columns, physical, entries, use_numpy)
        if physical:
            record.e_p_signal = expanded
        else:
            record.e_d_signal = expanded
    return record


# ---------------------------------------------------------------------------
# Annotations (MIT format)
# ---------------------------------------------------------------------------

_SKIP, _NUM, _SUB, _CHN, _AUX = 59, 60, 61, 62, 63
_NOTE = 22
_RESOLUTION_NOTE = "## time resolution:"
_DEFINITION = re.compile(r"^(\d{1,3})[ \t\n\r\f\v]+([^ \t\n\r\f\v]+)")


class Annotation:
    """The annotations of one annotation file (read_annotations), as rdann
    lists them. Attributes, as wfdb-python names them:

    record_name, extension, sample (the frame number of each annotation),
    symbol (its type's mnemonic: "N", "V", "+", ...; a code that the file's
    definition table defines has the file's own), label_store (the type
    code), subtype, chan, num (as WFDB keeps them: subtype and num -128 to
    127, chan 0 to 255), aux_note (its text, "" if none, byte for byte as
    latin-1 without the trailing NULs of its count; a rhythm change carries
    "(N", "(AFIB", ...), fs (the record's sampling frequency when its header
    is beside the file, else the file's time resolution or None), ann_len,
    custom_labels (code: mnemonic, the file's definitions), resolution (ticks
    per second of the times as stored, from the file's "## time resolution"
    note; None when it gives none) and ticks (the times as stored).

    The definition table (notes at 0 with sub-type 0 before any other
    annotation) and the null annotation at 0 that closes it are read, not
    listed.
    With a time resolution and the record's header, sample gives the ticks
    in the record's frames, rounded half up, as WFDB gives them.

    sample, label_store, subtype, chan, num and ticks are numpy arrays when
    numpy is installed (else lists); symbol and aux_note lists of str."""

    def __init__(self):
        self.record_name = ""
        self.extension = ""
        self.path = None
        self.fs = None
        self.resolution = None
        self.custom_labels = {}
        self.sample = []
        self.ticks = []
        self.symbol = []
        self.label_store = []
        self.subtype = []
        self.chan = []
        self.num = []
        self.aux_note = []

    @property
    def ann_len(self):
        return len(self.symbol)

    def __len__(self):
        return self.ann_len

    def __repr__(self):
        return "<pulx.Annotation %s.%s: %d annotations>" % (self.record_name, self.extension, self.ann_len)


def _signed_byte(field):
    value = field & 0xFF
    return value - 256 if value & 0x80 else value


def _parse_annotations(data, path):
    """(ticks, code, subtype, chan, num, aux) lists of an MIT-format stream,
    every annotation as stored."""
    annotations = []
    time = 0
    chan = num = 0
    i = 0
    size = len(data)
    current = None

    def cut(what):
        return RecordError("%s: the annotation stream ends inside %s at byte %d" % (path, what, i))

    while True:
        if i == size:
            break  # no end word: the stream ends with its last whole annotation
        if i + 2 > size:
            raise RecordError("%s: the annotation stream ends inside a word (at byte %d)" % (path, i))
        word = data[i] | (data[i + 1] << 8)
        i += 2
        code, field = word >> 10, word & 0x3FF
        if word == 0:
            break
        if code == _SKIP:
            if i + 4 > size:
                raise cut("a skip interval")
            high = data[i] | (data[i + 1] << 8)
            low = data[i + 2] | (data[i + 3] << 8)
            interval = (high << 16) | low
            if interval & 0x80000000:
                interval -= 1 << 32
            time += interval
            i += 4
        elif code == _NUM:
            num = _signed_byte(field)
            if current is not None:
                current[4] = num
        elif code == _SUB:
            if current is not None:
                current[2] = _signed_byte(field)
        elif code == _CHN:
            chan = field & 0xFF
            if current is not None:
                current[3] = chan
        elif code == _AUX:
            count = field & 0xFF
            if i + count + (count & 1) > size:
                raise cut("an auxiliary text")
            if current is not None:
                current[5] = data[i:i + count].rstrip(b"\0").decode("latin-1")
            i += count + (count & 1)
        else:
            time += field
            current = [time, code, 0, chan, num, ""]
            annotations.append(current)
    return annotations


def _take_definitions(entries):
    """Splits off the definition table: (resolution, custom labels, the
    annotations after it)."""
    resolution = None
    labels = {}
    first = 0
    for entry in entries:
        ticks, code, subtype, _chan, _num, aux = entry
        if ticks != 0 or not (code == 0 or (code == _NOTE and subtype == 0)):
            break
        first += 1
        if code != _NOTE:
            break  # the null annotation closes the table
        if aux.startswith(_RESOLUTION_NOTE):
            found = re.match(r"\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)", aux[len(_RESOLUTION_NOTE):])
            if found and 0 < float(found.group(1)) < 1e12:
                resolution = float(found.group(1))
            continue
        definition = _DEFINITION.match(aux.split("\0", 1)[0])
        if definition and 1 <= int(definition.group(1)) < _SKIP:
            labels[int(definition.group(1))] = definition.group(2)
    return resolution, labels, entries[first:]


def read_annotations(path, extension="atr", start=None, stop=None, use_numpy=None):
    """Reads a WFDB annotation file (MIT format) into an Annotation.

    path: the record ("data/100" or "data/100.hea"), whose annotation file
    is path + "." + extension ("data/100.atr"), or the annotation file
    itself. The record's header, when it is there, gives fs. start and stop
    (as in read_record: int samples, float seconds, time text) keep the
    annotations in that range.

    Raises MissingFileError, RecordError (a stream that does not parse) or
    ArgumentError, all PulxError."""
    if use_numpy is None:
        use_numpy = _numpy is not None
    elif use_numpy and _numpy is None:
        raise ImportError("numpy is not installed")
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    base = path[:-4] if path.endswith(".hea") else path
    suffix = "." + extension
    if base.endswith(suffix) and not os.path.exists(base + suffix):
        base = base[:-len(suffix)]
    elif os.path.isfile(base) and not os.path.exists(base + suffix):
        base, found = os.path.splitext(base)
        suffix = found
    annotation_path = base + suffix
    if not os.path.isfile(annotation_path):
        if not os.path.exists(annotation_path):
            raise MissingFileError(2, "No such file or directory", annotation_path)
        raise RecordError("%s: not a regular file" % annotation_path)
    with open(annotation_path, "rb") as source:
        data = source.read()
    result = Annotation()
    result.path = annotation_path
    result.record_name = os.path.basename(base)
    result.extension = suffix[1:]
    if os.path.isfile(base + ".hea"):
        try:
            header = _read_header(base + ".hea")
            result.fs = header.fs
            result.record_name = header.record_name
        except RecordError:
            pass  # the annotations do not need it
    resolution, labels, entries = _take_definitions(_parse_annotations(data, annotation_path))
    result.resolution = resolution
    result.custom_labels = labels
    if resolution is not None and result.fs is None:
        result.fs = resolution  # no record to give frames: the samples are the ticks
    # Each entry: frame, ticks, code, subtype, chan, num, aux.
    rate = result.fs / resolution if resolution is not None and result.fs != resolution else None
    entries = [[int(math.floor(e[0] * rate + 0.5)) if rate is not None else e[0]] + e for e in entries]
    first = sample_of(start, result.fs, "start")
    last = sample_of(stop, result.fs, "stop")
    if first is not None or last is not None:
        entries = [e for e in entries if (first is None or e[0] >= first) and (last is None or e[0] < last)]
    columns = list(zip(*entries)) if entries else [()] * 7
    result.symbol = [labels.get(code, ANNOTATION_SYMBOLS[code]) for code in columns[2]]
    result.aux_note = list(columns[6])
    for name, column in zip(("sample", "ticks", "label_store", "subtype", "chan", "num"), columns[:6]):
        values = list(column)
        setattr(result, name, _numpy.array(values, dtype=_numpy.int64) if use_numpy else values)
    return result


# ---------------------------------------------------------------------------
# A record written for the library to play
# ---------------------------------------------------------------------------

def _write_playable(record, folder):
    """Writes the frames of record (a WfdbRecord) as a format-16 WFDB record
    in folder, for the library's MIT loader; returns the header's path. Each
    signal keeps its gain where its values fit in 16 bits, else gets the
    largest gain that fits; invalid samples become 0."""
    if record.p_signal is None:
        raise ArgumentError("record %s was read with physical=False: read it with physical=True to play it"
                            % record.record_name)
    rows = record.p_signal
    if _numpy is not None and isinstance(rows, _numpy.ndarray):
        columns = [list(map(float, rows[:, i])) for i in range(rows.shape[1])] if rows.ndim == 2 else []
    else:
        columns = [list(column) for column in zip(*rows)] if rows else [[] for _ in range(record.n_sig)]
    if not columns or not columns[0]:
        raise ArgumentError("record %s holds no samples to play" % record.record_name)
    name = re.sub(r"[^A-Za-z0-9_-]", "_", record.record_name or "record")[:15]
    lines = ["%s %d %.12g %d" % (name, len(columns), record.fs, len(columns[0]))]
    codes = []
    for index, column in enumerate(columns):
        finite = [abs(v) for v in column if math.isfinite(v)]
        peak = max(finite) if finite else 0.0
        gain = record.adc_gain[index] if index < len(record.adc_gain) and record.adc_gain[index] else _DEFAULT_GAIN
        if peak * gain > 32000:
            gain = 32000 / peak
        digital = [_nearest(v * gain) if math.isfinite(v) else 0 for v in column]
        checksum = sum(digital) & 0xFFFF
        checksum = checksum - 65536 if checksum >= 32768 else checksum
        units = record.units[index] if index < len(record.units) and record.units[index] else "mV"
        description = record.sig_name[index] if index < len(record.sig_name) else ""
        lines.append("%s.dat 16 %.12g/%s 16 0 %d %d 0 %s" % (name, gain, units, digital[0], checksum, description))
        codes.append(digital)
    interleaved = [0] * (len(codes) * len(codes[0]))
    for index, digital in enumerate(codes):
        interleaved[index::len(codes)] = digital
    samples = array.array("h", interleaved)
    if sys.byteorder == "big":
        samples.byteswap()
    with open(os.path.join(folder, name + ".dat"), "wb") as out:
        out.write(samples.tobytes())
    path = os.path.join(folder, name + ".hea")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    return path
