"""WFDB records and annotations with wfdb-python's calls and shapes (rdheader,
rdrecord, rdann), read by the library's own readers through the extension
module pulx._records: no second reader, and no libpulx.so needed.

Times are sample (frame) numbers, as in wfdb-python; seconds and time text
go through seconds_to_sample() and time_to_sample(). Signals are numpy
arrays filled in place by the readers. Failures raise the package's errors:
a missing file MissingFileError (a FileNotFoundError), a file or argument
the readers refuse RecordError or ArgumentError (ValueErrors), a format
they do not read UnsupportedError (a NotImplementedError), all PulxError.
"""

from __future__ import annotations

import datetime
import math
import numbers
import os
import re
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

try:
    import numpy
except ImportError:  # a dependency: reading raises without it (device control works)
    numpy = None

from . import _records
from ._errors import ArgumentError, MissingFileError, RecordError, UnsupportedError

__all__ = ["Record", "Annotation", "rdheader", "rdrecord", "rdann", "seconds_to_sample", "time_to_sample",
           "sample_to_seconds"]

PathLike = Union[str, "os.PathLike[str]"]

# The fields of each signal, as wfdb-python names them (lists on a Record).
_SIGNAL_FIELDS = ("file_name", "fmt", "samps_per_frame", "skew", "byte_offset", "adc_gain", "baseline", "units",
                  "adc_res", "adc_zero", "init_value", "checksum", "block_size", "sig_name")


def _nearest(value: float) -> int:
    return int(math.floor(value + 0.5))


def seconds_to_sample(seconds: float, fs: float) -> int:
    """The sample number nearest to seconds at fs frames per second
    (2.5 s at 125 Hz is sample 313)."""
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real) or not math.isfinite(seconds):
        raise ArgumentError("seconds: a finite number, not %r" % (seconds,))
    if not fs or fs <= 0:
        raise ArgumentError("fs: seconds need a positive sampling frequency, not %r" % (fs,))
    return _nearest(float(seconds) * fs)


def sample_to_seconds(sample: int, fs: float) -> float:
    """The time of sample number sample at fs frames per second, in seconds."""
    if not fs or fs <= 0:
        raise ArgumentError("fs: a positive sampling frequency, not %r" % (fs,))
    return sample / float(fs)


_TIME_TEXT = re.compile(r"^(?:(\d+):)??(?:(\d+):)?(\d+(?:\.\d*)?|\.\d+)$")


def time_to_sample(text: str, fs: float) -> int:
    """The sample number that a time as the pulx tool writes it names:
    "12.5" (seconds), "2:14.875", "1:02:01", or "s4500" (a sample number)."""
    value = str(text).strip()
    if value.startswith("s") and value[1:].isdigit():
        return int(value[1:])
    match = _TIME_TEXT.match(value)
    if not match:
        raise ArgumentError("%r is no time (seconds, m:ss, h:mm:ss or sNUMBER)" % (text,))
    hours, minutes, seconds = match.group(1), match.group(2), float(match.group(3))
    if (minutes is not None and seconds >= 60) or (hours is not None and int(minutes) >= 60):
        raise ArgumentError("%r: minutes and seconds after a colon must be below 60" % (text,))
    return seconds_to_sample(seconds + 60 * int(minutes or 0) + 3600 * int(hours or 0), fs)


def _sample_argument(value: Any, name: str, allow_none: bool) -> Optional[int]:
    if value is None and allow_none:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError("%s is a sample number (int), not %r: seconds_to_sample() and time_to_sample() turn "
                        "seconds and times into samples" % (name, value))
    return int(value)


def _need_numpy() -> None:
    if numpy is None:
        raise ImportError("reading WFDB files needs numpy (Debian: python3-numpy; pip install numpy)")


def _call(function, *arguments):
    """Calls the extension, raising the package's errors."""
    _need_numpy()
    try:
        return function(*arguments)
    except FileNotFoundError as error:
        raise MissingFileError(error.errno or 2, error.strerror or "No such file or directory",
                               error.filename) from None
    except NotImplementedError as error:
        raise UnsupportedError(str(error)) from None
    except ValueError as error:
        text = str(error)
        if text.startswith(("sampfrom", "sampto", "channel")):
            raise ArgumentError(text) from None
        raise RecordError(text) from None


def _header_path(record_name: PathLike) -> str:
    path = os.fsdecode(os.fspath(record_name))
    return path if path.endswith(".hea") else path + ".hea"


def _frequency(value: float) -> Union[int, float]:
    """fs as wfdb-python gives it: an int where the written frequency is
    whole (360), else a float (257.5)."""
    return int(value) if round(value, 8) == float(int(value)) else value


def _base_time(text: str) -> Optional[datetime.time]:
    if not text:
        return None
    match = re.fullmatch(r"(\d{1,2}):(\d{1,2})(?::(\d{1,2}(?:\.\d*)?))?", text)
    if not match:
        raise RecordError("base time %r is not hh:mm:ss" % text)
    seconds = float(match.group(3) or 0)
    whole = int(seconds)
    try:
        return datetime.time(int(match.group(1)), int(match.group(2)), whole, _nearest((seconds - whole) * 1e6))
    except ValueError as error:
        raise RecordError("base time %r: %s" % (text, error)) from None


def _base_date(text: str) -> Optional[datetime.date]:
    if not text:
        return None
    match = re.fullmatch(r"(\d{1,2})/(\d{1,2})/(\d{1,4})", text)
    if not match:
        raise RecordError("base date %r is not dd/mm/yyyy" % text)
    try:
        return datetime.date(int(match.group(3)), int(match.group(2)), int(match.group(1)))
    except ValueError as error:
        raise RecordError("base date %r: %s" % (text, error)) from None


class Record:
    """A WFDB record (rdrecord) or its header alone (rdheader), with
    wfdb-python's attribute names and types:

    record_name (str), n_sig (int), fs (int where the written frequency is
    whole, else float), counter_freq and base_counter (float or None),
    sig_len (int; None for a header that gives none), base_time
    (datetime.time or None), base_date (datetime.date or None),
    base_datetime, comments (list of str, without "#"), and one list entry
    per signal of: file_name, fmt (str, "212"), samps_per_frame, skew and
    byte_offset (int, None where not written), adc_gain (float), baseline,
    units (str), adc_res, adc_zero, init_value, checksum (None where not
    written), block_size, sig_name.

    p_signal: numpy float64 array (sig_len, n_sig) in physical units, NaN
    where the record has no valid sample; d_signal: int64 array in ADC
    units, with the format's invalid value there (-2048 in format 212,
    -32768 where a multi-segment record has no sample). Only the one asked
    for (physical=) is set, the other is None. With smooth_frames=False,
    e_p_signal / e_d_signal: one array per signal with every sample.

    A multi-segment record is read as one record (wfdb-python's m2s=True):
    n_seg, seg_name and seg_len describe its segments; its per-file fields
    (file_name, fmt, skew, byte_offset, checksum, init_value, block_size)
    are None."""

    def __init__(self) -> None:
        self.record_name: str = ""
        self.n_sig: int = 0
        self.fs: Union[int, float] = 250
        self.counter_freq: Optional[float] = None
        self.base_counter: Optional[float] = None
        self.sig_len: Optional[int] = None
        self.base_time: Optional[datetime.time] = None
        self.base_date: Optional[datetime.date] = None
        self.comments: List[str] = []
        self.p_signal: Optional[numpy.ndarray] = None
        self.d_signal: Optional[numpy.ndarray] = None
        self.e_p_signal: Optional[List[numpy.ndarray]] = None
        self.e_d_signal: Optional[List[numpy.ndarray]] = None
        self.n_seg: Optional[int] = None
        self.seg_name: Optional[List[str]] = None
        self.seg_len: Optional[List[int]] = None
        self.file_name: List[Optional[str]] = []
        self.fmt: List[Optional[str]] = []
        self.samps_per_frame: List[int] = []
        self.skew: List[Optional[int]] = []
        self.byte_offset: List[Optional[int]] = []
        self.adc_gain: List[float] = []
        self.baseline: List[int] = []
        self.units: List[str] = []
        self.adc_res: List[int] = []
        self.adc_zero: List[int] = []
        self.init_value: List[Optional[int]] = []
        self.checksum: List[Optional[int]] = []
        self.block_size: List[Optional[int]] = []
        self.sig_name: List[str] = []
        self.path: Optional[str] = None
        self.sampfrom: int = 0

    @property
    def base_datetime(self) -> Optional[datetime.datetime]:
        """base_date and base_time together, None unless both are given."""
        if self.base_date is None or self.base_time is None:
            return None
        return datetime.datetime.combine(self.base_date, self.base_time)

    def signal(self, name_or_index: Union[str, int], physical: bool = True) -> numpy.ndarray:
        """One signal's column of p_signal (or d_signal), by name or index."""
        index = name_or_index
        if isinstance(name_or_index, str):
            if name_or_index not in self.sig_name:
                raise ArgumentError("record %s has no signal %r (it has %s)"
                                    % (self.record_name, name_or_index, ", ".join(self.sig_name)))
            index = self.sig_name.index(name_or_index)
        table = self.p_signal if physical else self.d_signal
        if table is None:
            raise ArgumentError("record %s was read with physical=%s" % (self.record_name, not physical))
        return table[:, index]

    def __repr__(self) -> str:
        return "<pulx.Record %s: %d signals (%s) at %s Hz, %s samples>" % (
            self.record_name, self.n_sig, ", ".join(self.sig_name), self.fs, self.sig_len)


def _fill_header(record: Record, fields: Dict[str, Any], path: str) -> None:
    record.path = path
    record.record_name = fields["record_name"]
    record.n_sig = fields["n_sig"]
    record.fs = _frequency(fields["fs"])
    record.counter_freq = fields["counter_freq"]
    record.base_counter = fields["base_counter"]
    record.sig_len = fields["sig_len"]
    try:
        record.base_time = _base_time(fields["base_time"])
        record.base_date = _base_date(fields["base_date"])
    except RecordError as error:
        raise RecordError("%s: %s" % (path, error)) from None
    record.comments = list(fields["comments"])
    signals = fields["signals"]
    for name in _SIGNAL_FIELDS:
        setattr(record, name, [signal[name] for signal in signals])
    if fields["n_seg"] is not None:
        record.n_seg = fields["n_seg"]
        record.seg_name = [name for name, _ in fields["segments"]]
        record.seg_len = [frames for _, frames in fields["segments"]]


def rdheader(record_name: PathLike) -> Record:
    """Reads a WFDB header into a Record without signals (wfdb-python's
    rdheader). record_name: the record ("data/100") or its header file
    ("data/100.hea"). A multi-segment header gives n_seg, seg_name and
    seg_len and no per-signal fields (they are the segments')."""
    path = _header_path(record_name)
    record = Record()
    _fill_header(record, _call(_records.read_header, path), path)
    return record


def rdrecord(record_name: PathLike, sampfrom: int = 0, sampto: Optional[Union[int, str]] = None,
             channels: Optional[Sequence[int]] = None, physical: bool = True, smooth_frames: bool = True,
             **ignored: Any) -> Record:
    """Reads a WFDB record (wfdb-python's rdrecord).

    record_name: the record ("data/100") or its header file; its signal
    files are beside it. sampfrom, sampto: the frames [sampfrom, sampto) to
    read, as sample numbers (None or "end": to the end); seconds_to_sample() turns
    seconds into one. channels: the signal indices to read, in that order
    (default all). physical: p_signal in physical units (True) or d_signal
    in ADC units. smooth_frames: a signal with several samples per frame
    gives their mean per frame (True) or, in e_p_signal / e_d_signal, every
    sample (False).

    wfdb-python's other arguments are taken when they ask for what this
    reader does anyway (pn_dir=None, m2s=True, ignore_skew=False,
    return_res=64, force_channels=True, channel_names=None, warn_empty=False);
    others raise ArgumentError.

    Raises ArgumentError (a ValueError) for a range or channel outside the
    record, RecordError (a ValueError) for a header that does not parse or
    a signal file that holds fewer frames than asked for (cut short),
    MissingFileError (a FileNotFoundError) for a missing header or signal
    file, UnsupportedError for a compressed format."""
    accepted = {"pn_dir": None, "m2s": True, "ignore_skew": False, "return_res": 64, "force_channels": True,
                "channel_names": None, "warn_empty": False}
    for name, value in ignored.items():
        if name not in accepted:
            raise TypeError("rdrecord() got an unexpected keyword argument %r" % name)
        if value != accepted[name]:
            raise ArgumentError("%s=%r is not offered: pulx reads local records, %s" % (
                name, value, ", ".join("%s=%r" % item for item in accepted.items())))
    first = _sample_argument(sampfrom, "sampfrom", False)
    last = _sample_argument(None if sampto == "end" else sampto, "sampto", True)
    chosen = None if channels is None else list(channels)
    path = _header_path(record_name)
    fields = _call(_records.read_record, path, first, last, chosen, bool(physical), bool(smooth_frames))
    record = Record()
    _fill_header(record, fields, path)
    read = fields["read"]
    if "fields" in read:  # a multi-segment record: the signals the segments describe
        signals = read["fields"]
        record.n_sig = len(signals)
        for name in _SIGNAL_FIELDS:
            setattr(record, name, [signal.get(name) for signal in signals])
    picked = read["channels"]
    for name in _SIGNAL_FIELDS:
        values = getattr(record, name)
        setattr(record, name, [values[i] for i in picked])
    record.n_sig = len(picked)
    record.sig_len = read["sig_len"]
    record.sampfrom = first
    if smooth_frames:
        if physical:
            record.p_signal = read["signals"]
        else:
            record.d_signal = read["signals"]
    elif physical:
        record.e_p_signal = list(read["signals"])
    else:
        record.e_d_signal = list(read["signals"])
    return record


def _empty() -> numpy.ndarray:
    return numpy.zeros(0, dtype=numpy.int64)


class Annotation:
    """The annotations of one annotation file (rdann), with wfdb-python's
    attribute names and types: record_name, extension, sample (int64
    array, frames of the record), symbol (list of str: "N", "V", "+", ...;
    a code the file's definition table defines has the file's own),
    subtype, chan, num (int arrays, as WFDB keeps them: subtype and num -128
    to 127, chan 0 to 255), aux_note (list of str, "" where none, the
    stored bytes as latin-1 without trailing NULs), fs (the record's
    frequency from its header beside the file; else the file's time
    resolution; else None), label_store (int array of the type codes, when
    return_label_elements asks for it, else None), custom_labels (dict of
    code: mnemonic of the file's definition table, or None), ann_len.
    Beyond wfdb-python: ticks (the times as stored) and resolution (the
    file's "## time resolution", None when it gives none)."""

    def __init__(self) -> None:
        self.record_name: str = ""
        self.extension: str = ""
        self.path: Optional[str] = None
        self.fs: Optional[Union[int, float]] = None
        self.sample: numpy.ndarray = _empty()
        self.symbol: Optional[List[str]] = []
        self.subtype: numpy.ndarray = _empty()
        self.chan: numpy.ndarray = _empty()
        self.num: numpy.ndarray = _empty()
        self.aux_note: List[str] = []
        self.label_store: Optional[numpy.ndarray] = None
        self.custom_labels: Optional[Dict[int, str]] = None
        self.ticks: numpy.ndarray = _empty()
        self.resolution: Optional[float] = None

    @property
    def ann_len(self) -> int:
        """The number of annotations."""
        return len(self.sample)

    def __len__(self) -> int:
        return self.ann_len

    def __repr__(self) -> str:
        return "<pulx.Annotation %s.%s: %d annotations>" % (self.record_name, self.extension, self.ann_len)


def rdann(record_name: PathLike, extension: str, sampfrom: int = 0, sampto: Optional[int] = None,
          shift_samps: bool = False, pn_dir: None = None,
          return_label_elements: Sequence[str] = ("symbol",), summarize_labels: bool = False) -> Annotation:
    """Reads the annotation file record_name + "." + extension (MIT format;
    wfdb-python's rdann). The record's header beside it, when there, gives
    fs and turns the file's ticks into the record's frames.

    sampfrom, sampto: only the annotations at samples sampfrom to sampto
    (both included; sampto None or 0: to the end; otherwise greater than
    sampfrom), as sample numbers.
    shift_samps: sample counts from sampfrom. return_label_elements:
    "symbol" and/or "label_store" (the other is None).

    Raises MissingFileError for a missing file, RecordError for a stream
    that ends inside an annotation, ArgumentError for a bad range."""
    _need_numpy()
    if pn_dir is not None:
        raise ArgumentError("pn_dir=%r: pulx reads local files only" % (pn_dir,))
    elements = [return_label_elements] if isinstance(return_label_elements, str) else list(return_label_elements)
    for element in elements:
        if element not in ("symbol", "label_store", "description"):
            raise ArgumentError("return_label_elements: 'symbol', 'label_store' or 'description', not %r"
                                % (element,))
    if "description" in elements:
        raise UnsupportedError("return_label_elements 'description' is not offered: symbol and label_store are")
    first = _sample_argument(sampfrom, "sampfrom", False)
    last = _sample_argument(sampto, "sampto", True)
    if first < 0:
        raise ArgumentError("sampfrom %d is before the record's start" % first)
    # As wfdb-python: a sampto of 0 reads to the end, and one at or before
    # sampfrom is refused.
    if last == 0:
        last = None
    if last is not None and last <= first:
        raise ArgumentError("sampto %d must be greater than sampfrom %d" % (last, first))
    base = os.fsdecode(os.fspath(record_name))
    if base.endswith(".hea"):
        base = base[:-4]
    path = base + "." + extension
    result = Annotation()
    result.path = path
    result.record_name = os.path.basename(base)
    result.extension = extension
    fs = None
    if os.path.isfile(base + ".hea"):
        try:
            header = rdheader(base)
            fs = header.fs
            result.record_name = header.record_name
        except (RecordError, UnsupportedError, MissingFileError):
            pass  # the annotations do not need it
    read = _call(_records.read_annotations, path, fs)
    result.resolution = read["resolution"]
    result.fs = fs if fs is not None else (_frequency(read["resolution"]) if read["resolution"] else None)
    sample = read["sample"]
    keep = sample >= first
    if last is not None:
        keep &= sample <= last
    result.sample = sample[keep] - (first if shift_samps else 0)
    result.ticks = read["ticks"][keep]
    for name in ("subtype", "chan", "num"):
        setattr(result, name, read[name][keep])
    flags = keep.tolist()
    result.symbol = [s for s, k in zip(read["symbol"], flags) if k] if "symbol" in elements else None
    result.aux_note = [s for s, k in zip(read["aux_note"], flags) if k]
    result.label_store = read["label_store"][keep] if "label_store" in elements else None
    result.custom_labels = dict(read["custom_labels"]) or None
    return result


def _stored_frames(path: str) -> Optional[Tuple[str, int, int]]:
    """(signal file, frames it holds, frames the header gives) for a
    single-segment record whose first signal file holds fewer frames than
    its header gives; None otherwise (also when it does not read)."""
    try:
        files = _records.signal_files(_header_path(path))
    except (ValueError, FileNotFoundError, NotImplementedError):
        return None
    if not files:
        return None
    name, stored, length = files[0]
    return (name, stored, length) if 0 <= stored < length else None


def _write_playable(record: Record, folder: str) -> str:
    """Writes the frames of record (p_signal) as a format-16 WFDB record in
    folder, for the library's MIT loader; returns the header's path. Each
    signal keeps its gain where its values fit in 16 bits, else gets the
    largest gain that fits; invalid samples become 0."""
    if record.p_signal is None:
        raise ArgumentError("record %s was read with physical=False: read it with physical=True to play it"
                            % record.record_name)
    rows = numpy.asarray(record.p_signal, dtype=numpy.float64)
    if rows.ndim != 2 or rows.shape[0] == 0 or rows.shape[1] == 0:
        raise ArgumentError("record %s holds no samples to play" % record.record_name)
    name = re.sub(r"[^A-Za-z0-9_-]", "_", record.record_name or "record")[:15]
    lines = ["%s %d %.12g %d" % (name, rows.shape[1], record.fs, rows.shape[0])]
    codes = numpy.zeros(rows.shape, dtype="<i2")
    for index in range(rows.shape[1]):
        column = rows[:, index]
        finite = numpy.isfinite(column)
        peak = float(numpy.abs(column[finite]).max()) if finite.any() else 0.0
        gain = record.adc_gain[index] if index < len(record.adc_gain) and record.adc_gain[index] else 200.0
        if peak * gain > 32000:
            gain = 32000 / peak
        digital = numpy.where(finite, numpy.floor(numpy.where(finite, column, 0.0) * gain + 0.5), 0).astype(numpy.int64)
        codes[:, index] = digital
        checksum = int(digital.sum()) & 0xFFFF
        checksum = checksum - 65536 if checksum >= 32768 else checksum
        units = record.units[index] if index < len(record.units) and record.units[index] else "mV"
        description = record.sig_name[index] if index < len(record.sig_name) else ""
        lines.append("%s.dat 16 %.12g/%s 16 0 %d %d 0 %s" % (name, gain, units, int(digital[0]), checksum,
                                                             description))
    codes.tofile(os.path.join(folder, name + ".dat"))
    path = os.path.join(folder, name + ".hea")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    return path
