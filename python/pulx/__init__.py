"""Python binding of the PULX ECG simulator library (libpulx).

    import pulx
    record = pulx.rdrecord("100", sampto=3600)           # as wfdb-python reads it
    beats = pulx.rdann("100", "atr", sampto=3600)
    with pulx.Device(port=0) as dev:                     # PULXConnect ... PULXFree
        print(dev.status)
        dev.play(record, seconds=5, on_report=print)     # blocks until the end
        for report in dev.stream("atlas:ANE20000+50HZ", seconds=2):
            ...

Reading (rdheader, rdrecord, rdann: wfdb-python's calls and shapes) goes
through the library's own WFDB readers in the extension module
pulx._records, which carries them: it needs no libpulx. Device control
goes through the exported functions of the shared library libpulx over
ctypes (pulx.lib, pulx._native), loaded by the first call that needs it
(PULX_LIBRARY when set; else the package's own copy, pulx/libpulx.so.1,
which the platform wheel carries; else the system's libpulx.so.1).

The lower layer follows the exported functions one to one (connect, init,
load_mit, load_atlas, the generators, preview, output, stop, play).

Failures raise PulxError or one of its subclasses (pulx._errors): a missing
file MissingFileError (also a FileNotFoundError), a file or argument the
readers refuse RecordError or ArgumentError (also ValueErrors), an unknown
name or number NotFoundError (also a KeyError), no device NoDeviceError, a
run that ends early OutputEndedEarly. The library's exported functions carry
no reason: the binding names one where it can find it out itself (a port
held by another process, from the lock file the library keeps for it), and
the library's own trace says more (PULX_DEBUG and PULX_DEBUG_FILE in the
environment before the first call). Samples are numpy arrays (numpy is a
dependency; an interpreter without it still imports the package and drives
a device, and reading raises ImportError). Callbacks
given to the library are kept alive by this module for as long as the
library may call them.
"""

import collections
import ctypes
import enum
import glob
import math
import os
import re
import shutil
import stat
import struct
import sys
import tempfile
import threading
import time
import warnings
import weakref
from typing import Any, Callable, Dict, Optional, Sequence, Tuple, Union

try:
    import numpy as _numpy
except ImportError:  # a dependency: reading and preview arrays need it, device control does not
    _numpy = None

from . import _native
from . import _wfdb
from ._errors import (ArgumentError, MissingFileError, NoDeviceError, NotFoundError, OutputEndedEarly, PulxError,
                      RecordError, UnsupportedError)
from ._native import ECG_HEADER, ECG_SIGNAL, MODEL_INFORMATION, header_size
from ._wfdb import (Annotation, PathLike, Record as WfdbRecord, rdann, rdheader, rdrecord, sample_to_seconds,
                    seconds_to_sample, time_to_sample)

__version__ = "1.0.7.2"

__all__ = [
    "PulxError", "NoDeviceError", "MissingFileError", "NotFoundError", "ArgumentError", "RecordError",
    "UnsupportedError", "Lead", "Shape", "Record", "Waveform", "Device", "Status", "Report", "ReportStream",
    "Preview", "SyncSignal", "WfdbRecord", "Annotation", "rdrecord", "rdheader", "rdann",
    "seconds_to_sample", "sample_to_seconds", "time_to_sample",
    "ATLAS_RECORDS", "ATLAS_NOISES", "LEAD_NAMES", "lib", "version", "version_number",
    "connect", "init", "port_in_use", "load_mit", "load_mit_header", "load_aha", "load_cse", "load_nordavik",
    "load_atlas", "load_waveform", "load_sine", "load_triangle", "load_square", "load_waveform_ex",
    "load_rectangle_pulse", "load_triangle_pulse", "load_calibration", "load_auto_calibration",
    "preview", "enable_loop", "enable_noise", "output", "stop", "is_outputting",
    "play", "PlayResult", "OutputEndedEarly",
    "ECG_HEADER", "ECG_SIGNAL", "MODEL_INFORMATION", "header_size",
]

class _Library:
    """The shared library, loaded by the first function taken from it (so
    that importing the package and reading records need no libpulx). Its
    attributes are the ctypes functions; OSError when it is not found."""

    def __init__(self):
        self._loaded = None
        self._lock = threading.Lock()

    def _load(self):
        with self._lock:
            if self._loaded is None:
                self._loaded = _native.load_library()
            return self._loaded

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return getattr(self._loaded if self._loaded is not None else self._load(), name)


lib = _Library()


class Lead(enum.IntEnum):
    """The eight outputs, and NONE for a signal that plays nowhere."""
    I = 0
    II = 1
    V1 = 2
    V2 = 3
    V3 = 4
    V4 = 5
    V5 = 6
    V6 = 7
    NONE = 8


class Shape(enum.IntEnum):
    SINE = 0
    TRIANGLE = 1
    SQUARE = 2


# The twelve lead values of every report and preview sample, in this order.
LEAD_NAMES = ("I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6")

# The built-in atlas, in the order of its record numbers and noise numbers.
ATLAS_RECORDS = tuple(
    "ANE20000 ANE20001 ANE20002 CAL05000 CAL10000 CAL15000 CAL20000 CAL20002 CAL20100 CAL20110 "
    "CAL20160 CAL20200 CAL20210 CAL20260 CAL20500 CAL20502 CAL30000 CAL40000 CAL50000".split()
    + ["MA1_%03d" % n for n in (
        1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 19, 21, 22, 24, 25, 26, 27, 28, 29, 30,
        31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 46, 47, 48, 49, 51, 53, 55, 58, 59,
        60, 61, 62, 63, 64, 65, 66, 68, 69, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84,
        85, 86, 87, 88, 90, 91, 95, 96, 97, 98, 99, 101, 102, 103, 104, 105, 106, 107, 108, 110,
        112, 113, 114, 115, 116, 118, 123, 124, 125)])
ATLAS_NOISES = ("50HZ", "60HZ", "BL", "BL_HF", "HF_05", "HF_10", "HF_15", "HF_20", "HF_25",
                "HF_30", "HF_35", "HF_40", "HF_45", "HF_50")

class _Closable:
    """A context manager that calls close() on leaving."""

    def close(self) -> None:
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class _ClosedWhenCollected(_Closable):
    """And closes when it is collected, too."""

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shutdown
            pass


# ---------------------------------------------------------------------------
# Callbacks the library holds: kept here so that ctypes does not free their
# trampolines while a library thread may still call them. A replaced callback
# is retired, not dropped at once: a report taken off the queue just before
# the replacement may still reach it.
# ---------------------------------------------------------------------------

_callback_lock = threading.Lock()
_callbacks = {}
_retired = collections.deque(maxlen=16)


def _hold(slot, callback):
    with _callback_lock:
        old = _callbacks.pop(slot, None)
        if old is not None:
            _retired.append(old)
        if callback is not None:
            _callbacks[slot] = callback


def version_number() -> int:
    """The packed version, 0x01000702 for 1.0.7.2."""
    return lib.PULXGetVersion() & 0xFFFFFFFF


def version() -> str:
    """The library version as text, "1.0.7.2"."""
    number = version_number()
    return "%d.%d.%d.%d" % (number >> 24, (number >> 16) & 0xFF, (number >> 8) & 0xFF, number & 0xFF)


def _text(value):
    return value.decode("latin-1") if isinstance(value, bytes) else str(value)


def _path(path):
    path = os.fspath(path)
    if not os.path.exists(path):
        raise MissingFileError(2, "No such file or directory", path)
    return path.encode()


# ---------------------------------------------------------------------------
# Connection
# ---------------------------------------------------------------------------

# The library's port names and lock files on Linux (a lock file holds its
# owner's process id in 4 bytes, host byte order, and exists while that
# process has the port open).
PORT_PATH_PATTERN = "/dev/ttyACM%d"
LOCK_FILE_PATTERN = "/var/lock/nordavik.ACM%d.lock"


def _lock_pid(path):
    """The process id in the lock file at path, read as the library reads it,
    or None: a symbolic link, a file that is not regular or holds fewer than
    4 bytes name nobody."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return None
        data = os.read(descriptor, 4)
    finally:
        os.close(descriptor)
    if len(data) != 4:
        return None
    return struct.unpack("=i", data)[0]


def _lock_owner(path):
    """The live process that the lock file at path names, or None. Read as
    the library reads it (_lock_pid); an id that names no single process or
    this process's own id name no owner here."""
    pid = _lock_pid(path)
    if pid is None or pid <= 0 or pid == os.getpid():
        return None
    try:
        os.kill(pid, 0)
    except PermissionError:
        pass  # a process of another user
    except OSError:
        return None
    return pid


def port_in_use(port: int = -1) -> Optional[str]:
    """Why the library may have found no device: "port 60 is in use by process
    1234 (lock file /var/lock/nordavik.ACM60.lock)", the library's own words
    for it, when the port (-1: the first present port of the lowest number)
    exists and another live process holds it through the library's lock
    file; None otherwise, and on systems other than Linux, where the library
    keeps no lock files. A port kept by the terminal's exclusive use (TIOCEXCL)
    is not seen here: the library's trace names it."""
    if not sys.platform.startswith("linux"):
        return None
    if port >= 0:
        numbers = [port]
    else:
        prefix, suffix = LOCK_FILE_PATTERN.split("%d")
        numbers = []
        for path in glob.glob(prefix + "*" + suffix):
            digits = path[len(prefix):len(path) - len(suffix)]
            if re.fullmatch(r"[0-9]+", digits):
                numbers.append(int(digits))
        numbers.sort()
    for number in numbers:
        if not os.path.exists(PORT_PATH_PATTERN % number):
            continue  # the library finds no port there, whoever holds its lock file
        path = LOCK_FILE_PATTERN % number
        owner = _lock_owner(path)
        if owner is not None:
            return "port %d is in use by process %d (lock file %s)" % (number, owner, path)
    return None


def _numbered(pattern):
    """The numbers N of the files that pattern ("/dev/ttyACM%d") names, in
    order."""
    prefix, suffix = pattern.split("%d")
    numbers = []
    for path in glob.glob(glob.escape(prefix) + "*" + glob.escape(suffix)):
        digits = path[len(prefix):len(path) - len(suffix)]
        if re.fullmatch(r"[0-9]+", digits):
            numbers.append(int(digits))
    return sorted(numbers)


def _own_port():
    """The port whose lock file names this process (the port the library has
    open for it), or None; Linux only."""
    if not sys.platform.startswith("linux"):
        return None
    for number in _numbered(LOCK_FILE_PATTERN):
        if _lock_pid(LOCK_FILE_PATTERN % number) == os.getpid() and os.path.exists(PORT_PATH_PATTERN % number):
            return number
    return None


def _no_device(port, timeout_ms):
    """NoDeviceError for a connection that timed out, with the reason the
    binding can find."""
    in_use = port_in_use(int(port))
    if in_use is not None:
        return NoDeviceError(in_use)
    where = "any port" if port < 0 else "port %d" % port
    return NoDeviceError("no device found on %s within %d ms (the library's trace, PULX_DEBUG=error, says why)"
                         % (where, timeout_ms))


def connect(port: int = -1, timeout_ms: int = 5000) -> "Device":
    """Connects the simulator on /dev/ttyACM<port> (-1: any port) and waits up
    to timeout_ms for it (PULXConnect). Raises NoDeviceError (a PulxError)
    when no device answers in time: "port 60 is in use by process 1234 (lock
    file ...)" when another process holds the port (port_in_use), else "no
    device found on port 60 within 5000 ms". Device(port=...) is the same
    with connection events and play()."""
    ok = lib.PULXConnect(int(port), int(timeout_ms))
    _hold("connection", None)  # PULXConnect replaces any PULXInit callback
    if not ok:
        raise _no_device(port, timeout_ms)
    return Device._adopt(None if port < 0 else int(port))


def init(callback: Optional[Callable[[bool], None]] = None) -> "Device":
    """Starts the connection manager without waiting (PULXInit); callback
    (optional) is called with True when the device is ready and False when it
    is lost, on the connection thread."""
    native = _native.CONNECTION_CALLBACK(callback) if callback is not None else _native.CONNECTION_CALLBACK()
    _hold("connection", native if callback is not None else None)
    if not lib.PULXInit(native):
        raise PulxError("the connection manager could not be started")
    return Device._adopt(None)


# ---------------------------------------------------------------------------
# Records
# ---------------------------------------------------------------------------

Signal = collections.namedtuple("Signal", "description lead")


class Record(_ClosedWhenCollected):
    """A record description returned by a load; frees it on close() (or when
    collected). Holds no samples: the library keeps one current waveform."""

    def __init__(self, pointer):
        self._pointer = pointer
        self._cleanup = None  # called once freed (the files of a record written to play it)
        self._short = None    # _short_record's of a WFDB record whose signal file is short

    @property
    def header(self):
        """The ECG_HEADER structure (library memory)."""
        self._check()
        return self._pointer.contents

    @property
    def pointer(self):
        self._check()
        return self._pointer

    @property
    def name(self):
        return _text(self.header.RecordName)

    @property
    def sampling_frequency(self):
        return int(self.header.SamplingFrequency)

    @property
    def number_of_samples(self):
        return int(self.header.NumberOfSamples)

    @property
    def seconds(self):
        rate = self.sampling_frequency
        return self.number_of_samples / rate if rate > 0 else 0.0

    @property
    def is_wfdb(self):
        """True for WFDB records, whose leads can be chosen."""
        return self.header.WFDBHeader != 0

    @property
    def signals(self):
        return [Signal(_text(s.Description), Lead(s.Lead) if 0 <= s.Lead <= 8 else s.Lead)
                for s in _native.signals_of(self.pointer)]

    def set_lead(self, signal: Union[int, str], lead: Union[Lead, int, str]) -> None:
        """Plays signal (index or description) on lead (Lead, int or name such
        as "V1"); call apply_leads() to hand the choice to the library."""
        entries = _native.signals_of(self.pointer)
        if isinstance(signal, str):
            matches = [i for i, s in enumerate(entries) if _text(s.Description).lower() == signal.lower()]
            if not matches:
                raise NotFoundError("record %s has no signal %r (it has %s)" % (
                    self.name, signal, ", ".join(_text(s.Description) for s in entries)))
            signal = matches[0]
        if not 0 <= signal < len(entries):
            raise NotFoundError("record %s has %d signals: no signal %d" % (self.name, len(entries), signal))
        entries[signal].Lead = int(_lead(lead))

    def apply_leads(self) -> None:
        """PULXUpdateECGHeaderMappingLead: the leads of this description become
        the current record's mapping (also during output)."""
        lib.PULXUpdateECGHeaderMappingLead(self.pointer)

    def load_samples(self) -> None:
        """PULXLoadMITDatabase for a description from load_mit_header()."""
        if not lib.PULXLoadMITDatabase(self.pointer):
            raise PulxError("cannot read the samples of record %s" % self.name)

    def close(self) -> None:
        """Frees the description (PULXFreeECGHeader) and any files written to
        play it; safe to call twice."""
        if self._pointer:
            lib.PULXFreeECGHeader(self._pointer)
            self._pointer = None
        if self._cleanup is not None:
            cleanup, self._cleanup = self._cleanup, None
            cleanup()

    def _check(self):
        if not self._pointer:
            raise ArgumentError("the record description has been freed")


    def __repr__(self):
        if not self._pointer:
            return "<pulx.Record freed>"
        return "<pulx.Record %s: %d signals at %d Hz, %d samples>" % (
            self.name, self.header.NumberOfSignals, self.sampling_frequency, self.number_of_samples)


def _lead(lead):
    """A Lead from a Lead, a number or a name ("V1", "none")."""
    try:
        return Lead[lead.upper()] if isinstance(lead, str) else Lead(lead)
    except (KeyError, ValueError):
        raise NotFoundError("no output lead %r (I, II, V1 .. V6 or NONE)" % (lead,)) from None


# The waveform the library holds now: the Record or Waveform of the last
# load through this module (the library keeps one current waveform).
_current = None


def _make_current(waveform):
    global _current
    _current = weakref.ref(waveform)
    return waveform


def _is_current(waveform):
    return _current is not None and _current() is waveform


def _record(pointer, what):
    if not pointer:
        raise PulxError(what)
    return _make_current(Record(pointer))


def load_mit_header(path: PathLike) -> Record:
    """PULXLoadMITHeader: reads a WFDB header (.hea) and opens its signal file."""
    return _record(lib.PULXLoadMITHeader(_path(path)), "cannot load the WFDB header %s" % path)


def load_mit(path: PathLike) -> Record:
    """A WFDB record with all its samples (PULXLoadMITHeader, then
    PULXLoadMITDatabase)."""
    record = load_mit_header(path)
    try:
        record.load_samples()
    except PulxError:
        record.close()
        raise
    return record


def load_aha(path: PathLike) -> Record:
    """PULXLoadDatabaseAHA: an AHA file, text (.txt) or binary (.ecg)."""
    return _record(lib.PULXLoadDatabaseAHA(_path(path)), "cannot load the AHA file %s" % path)


def load_cse(path: PathLike) -> Record:
    """PULXLoadDatabaseCSE: a CSE file, DCD (.dcd) or text."""
    return _record(lib.PULXLoadDatabaseCSE(_path(path)), "cannot load the CSE file %s" % path)


def load_nordavik(path: PathLike) -> Record:
    """PULXLoadDatabaseNordavik: a file of the maker's database format."""
    return _record(lib.PULXLoadDatabaseNordavik(_path(path)), "cannot load the database file %s" % path)


def _index(value, names, kind):
    if isinstance(value, str):
        upper = value.upper()
        if upper not in names:
            raise NotFoundError("no atlas %s %r (pulx.ATLAS_%sS lists them)" % (kind, value, kind.upper()))
        return names.index(upper)
    return int(value)


def load_atlas(record: Union[int, str], noise: Optional[Union[int, str]] = None) -> Record:
    """PULXLoadDatabaseCTS_CSE: an atlas record (number or name such as
    "ANE20000"), with a noise signal (number or name such as "50HZ") or none.
    NotFoundError (also a KeyError) for a name or number that names none."""
    number = _index(record, ATLAS_RECORDS, "record")
    noise_number = CTSCSE_NOISE_NONE if noise is None else _index(noise, ATLAS_NOISES, "noise")
    if not 0 <= number < len(ATLAS_RECORDS):
        raise NotFoundError("no atlas record %d (0 to %d)" % (number, len(ATLAS_RECORDS) - 1))
    if not 0 <= noise_number < len(ATLAS_NOISES) and noise_number != CTSCSE_NOISE_NONE:
        raise NotFoundError("no atlas noise %d (0 to %d)" % (noise_number, len(ATLAS_NOISES) - 1))
    return _record(lib.PULXLoadDatabaseCTS_CSE(number, noise_number),
                   "no atlas record %r with noise %r" % (record, noise))


CTSCSE_NOISE_NONE = _native.CTSCSE_NOISE_NONE

# ---------------------------------------------------------------------------
# Generators (frequencies are limited to 0..100 Hz, amplitudes to -10..10 mV)
# ---------------------------------------------------------------------------


class Waveform(_Closable):
    """A generated waveform (a load_sine() ... load_auto_calibration()
    result): the library's current waveform until the next load. It holds
    nothing to free, so leaving a with block does nothing; it is a source for
    Device.play() (a periodic waveform has no end: give seconds, or stop())."""

    seconds = None             # no end
    sampling_frequency = None  # not given by the library

    def __init__(self, name):
        self.name = name


    def __repr__(self):
        return "<pulx.Waveform %s>" % self.name


class LimitedAmplitudes(_Closable, list):
    """What load_waveform_ex() returns: the eight amplitudes as the library
    limited them (a list), with the waveform they made (waveform), usable in
    a with block like the other generators' results."""

    def __init__(self, values, waveform):
        list.__init__(self, values)
        self.waveform = waveform



def _generated(ok, what):
    if not ok:
        raise PulxError("the library refused the %s" % what)
    return _make_current(Waveform(what))


def load_waveform(shape: Union[Shape, int], frequency: float, amplitude: float) -> "Waveform":
    """PULXLoadWaveform: a sine, triangle or square wave on all outputs."""
    try:
        name = Shape(shape).name.lower()
    except ValueError:
        name = "waveform %r" % (shape,)
    return _generated(lib.PULXLoadWaveform(int(shape), float(frequency), float(amplitude)),
                      "%s %g Hz %g mV" % (name, frequency, amplitude))


def load_sine(frequency: float, amplitude: float) -> "Waveform":
    """A sine wave of frequency Hz and amplitude mV on all outputs."""
    return load_waveform(Shape.SINE, frequency, amplitude)


def load_triangle(frequency: float, amplitude: float) -> "Waveform":
    """A triangle wave of frequency Hz and amplitude mV on all outputs."""
    return load_waveform(Shape.TRIANGLE, frequency, amplitude)


def load_square(frequency: float, amplitude: float) -> "Waveform":
    """A square wave of frequency Hz and amplitude mV on all outputs."""
    return load_waveform(Shape.SQUARE, frequency, amplitude)


def load_waveform_ex(shape: Union[Shape, int], frequency: float, amplitudes: Sequence[float]) -> "LimitedAmplitudes":
    """PULXLoadWaveformEx: one amplitude per output (eight values, I, II,
    V1..V6). Returns the amplitudes as the library limited them
    (LimitedAmplitudes, a list)."""
    values = list(amplitudes)
    if len(values) != 8:
        raise ArgumentError("eight amplitudes are needed, not %d" % len(values))
    array = (ctypes.c_double * 8)(*values)
    waveform = _generated(lib.PULXLoadWaveformEx(int(shape), float(frequency), array),
                          "waveform %r %g Hz, one amplitude per output" % (shape, frequency))
    return LimitedAmplitudes(array, waveform)


def load_rectangle_pulse(width_ms: int, frequency: float, amplitude: float) -> "Waveform":
    """PULXLoadWaveformRectanglePulse: rectangular pulses of width_ms at frequency Hz, amplitude mV."""
    return _generated(lib.PULXLoadWaveformRectanglePulse(int(width_ms), float(frequency), float(amplitude)),
                      "rectangle pulse %d ms %g Hz %g mV" % (width_ms, frequency, amplitude))


def load_triangle_pulse(width_ms: int, frequency: float, amplitude: float) -> "Waveform":
    """PULXLoadWaveformTrianglePulse: triangular pulses of width_ms at frequency Hz, amplitude mV."""
    return _generated(lib.PULXLoadWaveformTrianglePulse(int(width_ms), float(frequency), float(amplitude)),
                      "triangle pulse %d ms %g Hz %g mV" % (width_ms, frequency, amplitude))


def load_calibration(frequency: float, amplitude: float) -> "Waveform":
    """PULXLoadWaveformCalibrationMode: the calibration wave of frequency Hz and amplitude mV."""
    return _generated(lib.PULXLoadWaveformCalibrationMode(float(frequency), float(amplitude)),
                      "calibration wave %g Hz %g mV" % (frequency, amplitude))


def load_auto_calibration() -> "Waveform":
    """PULXLoadWaveformAutoCalibrationMode: the auto-calibration staircase."""
    return _generated(lib.PULXLoadWaveformAutoCalibrationMode(), "auto-calibration staircase")


# ---------------------------------------------------------------------------
# Preview and output
# ---------------------------------------------------------------------------

Preview = collections.namedtuple("Preview", "times leads")
Preview.__doc__ = """times: seconds of each sample; leads: one row of the twelve
lead values (LEAD_NAMES) per sample. Lists, or numpy arrays (n and n x 12)."""


def preview(start: int = 0, seconds: int = 10, use_numpy: Optional[bool] = None) -> "Preview":
    """PULXGetWaveformSignal: the twelve lead values of the loaded waveform
    from second start for `seconds` seconds, without a device."""
    times, rows = [], []
    double12 = ctypes.c_double * 12

    def collect(time, values, end):
        if not end:
            times.append(time)
            rows.append(tuple(double12.from_address(ctypes.addressof(values.contents))))

    native = _native.PREVIEW_CALLBACK(collect)  # called on this thread only
    if not lib.PULXGetWaveformSignal(int(start), int(seconds), native):
        raise PulxError("nothing to preview: no waveform is loaded")
    if use_numpy is None:
        use_numpy = _numpy is not None
    if use_numpy:
        if _numpy is None:
            raise ImportError("numpy is not installed")
        return Preview(_numpy.array(times, dtype=float), _numpy.array(rows, dtype=float).reshape(-1, 12))
    return Preview(times, [list(row) for row in rows])


def enable_loop(enable: bool = True) -> None:
    """PULXEnableLoop: a record plays again from its start at its end."""
    lib.PULXEnableLoop(bool(enable))


def enable_noise(enable: bool = True) -> None:
    """PULXEnableNoise: the loaded atlas noise plays with the record."""
    lib.PULXEnableNoise(bool(enable))


def output(start: int = 0, on_signal: Optional[Callable[[float, float, Tuple[float, ...], bool], None]] = None,
           on_delay: Optional[Callable[[int], None]] = None) -> None:
    """PULXOutputWaveform: plays the loaded waveform from second start.
    on_signal(time, position, leads, end) receives every report (leads: the
    twelve values as a tuple) on the library's dispatcher thread; on_delay(value)
    the delay reports, ms the device is behind, on the receive or the
    output-signal thread (it must not call into the library). Raises
    PulxError without a device or a playable waveform. play() follows a run
    to its end."""
    double12 = ctypes.c_double * 12
    if on_signal is not None:
        def signal(time, position, values, end):
            on_signal(time, position, tuple(double12.from_address(ctypes.addressof(values.contents))), bool(end))
        native_signal = _native.OUTPUT_SIGNAL_CALLBACK(signal)
    else:
        native_signal = _native.OUTPUT_SIGNAL_CALLBACK()
    native_delay = _native.DELAY_CALLBACK(on_delay) if on_delay is not None else _native.DELAY_CALLBACK()
    _hold("signal", native_signal if on_signal is not None else None)
    _hold("delay", native_delay if on_delay is not None else None)
    if not lib.PULXOutputWaveform(int(start), native_signal, native_delay):
        raise PulxError("output did not start: no device connected or nothing playable loaded")


def stop() -> None:
    """PULXStopOutput: stops output and waits for the run's threads."""
    lib.PULXStopOutput()


PlayResult = collections.namedtuple("PlayResult", "frames seconds position delays")
PlayResult.__doc__ = """What play() saw of a run: frames reported (samples the device took),
seconds of output, the record position of the last report, and the delay
reports (ms) in order."""


class Report(collections.namedtuple("Report", "time position leads end")):
    """One report of a run: time, the seconds of output so far; position, the
    place in the record in seconds; leads, the twelve lead values in mV in
    the order of LEAD_NAMES (I, II, III, aVR, aVL, aVF, V1..V6); end, true on
    the run's last report."""

    __slots__ = ()

    def lead(self, name: str) -> float:
        """The value of one lead by name ("II", "aVR", "V5"; any case)."""
        for index, known in enumerate(LEAD_NAMES):
            if known.lower() == str(name).lower():
                return self.leads[index]
        raise NotFoundError("no lead %r (%s)" % (name, ", ".join(LEAD_NAMES)))


def _minutes(seconds):
    minutes = int(seconds // 60)
    return "%d:%05.2f" % (minutes, seconds - minutes * 60)


class _RunState:
    """What the reports of one run said, counted on the library's threads and
    read by the thread that follows the run; and whether it ended early."""

    def __init__(self, short=None):
        self.lock = threading.Condition()
        self.frames = 0
        self.time = 0.0
        self.step = 0.0
        self.position = 0.0
        self.ended = False
        self.delays = []
        # A record whose signal file is short (_short_record): the reports
        # of the samples it does not hold, which played 0 mV.
        self.short = short
        self.short_samples = 0

    def signal(self, time_, position, end):
        with self.lock:
            if end:
                self.ended = True
            else:
                if self.frames == 1:
                    self.step = time_ - self.time
                self.frames += 1
                if self.short is not None and position * self.short[2] + 0.5 >= self.short[0]:
                    self.short_samples += 1
            self.time = time_
            self.position = position
            self.lock.notify_all()

    def delay(self, value):
        with self.lock:
            self.delays.append(value)

    def outcome(self, start, seconds, record, ended):
        """The PlayResult of the run, or OutputEndedEarly when the library
        ended it (ended: before any stop of ours) before its end. record
        (anything with seconds and sampling_frequency, or None) tells where
        the record ends."""
        with self.lock:
            frames, at, position, delays = self.frames, self.time, self.position, list(self.delays)
            step = self.step
        record_seconds = getattr(record, "seconds", None)
        rate = getattr(record, "sampling_frequency", None) or (1.0 / step if step > 0 else 0.0)
        if seconds is not None:
            asked = seconds
        elif record_seconds:
            asked = record_seconds - start
        else:
            asked = 0.0
        frames_asked = int(round(asked * rate)) if asked > 0 and rate > 0 else 0
        if ended:
            at_end = bool(record_seconds) and position >= record_seconds - 0.01
            early = frames < frames_asked if frames_asked else bool(delays)
            if not at_end and (early or (bool(record_seconds) and seconds is None)):
                stalled = bool(delays)
                reason = "the device %s at %s: %d%s frames taken" % (
                    "stopped taking data" if stalled else "went away", _minutes(at), frames,
                    " of %d" % frames_asked if frames_asked else "")
                raise OutputEndedEarly(reason, stalled, frames, frames_asked, at)
        if self.short_samples:
            raise RecordError("%d samples played as 0 mV: %s" % (self.short_samples, self.short[1]))
        return PlayResult(frames, at, position, delays)


def _follow(start, seconds, record, on_signal, on_delay, timeout, stop_event, short=None):
    """Starts output and waits until the run ends, seconds of output have
    passed, timeout has run out or stop_event is set; then stops it. short:
    the loaded record's _short_record."""
    state = _RunState(short)

    def signal(time_, position, leads, end):
        state.signal(time_, position, end)
        if on_signal is not None:
            on_signal(time_, position, leads, end)

    def delay(value):
        state.delay(value)
        if on_delay is not None:
            on_delay(value)

    output(start, on_signal=signal, on_delay=delay)
    deadline = None if timeout is None else time.monotonic() + timeout
    try:
        with state.lock:
            while not state.ended:
                if seconds is not None and state.time >= seconds:
                    break
                if stop_event is not None and stop_event.is_set():
                    break
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    break
                state.lock.wait(0.05 if left is None else min(0.05, left))
            ended = state.ended
    finally:
        stop()
    return state.outcome(start, seconds, record, ended)


def play(start: int = 0, seconds: Optional[float] = None, record: Optional[Record] = None,
         on_signal: Optional[Callable[[float, float, Tuple[float, ...], bool], None]] = None,
         on_delay: Optional[Callable[[int], None]] = None, timeout: Optional[float] = None) -> "PlayResult":
    """Plays the loaded waveform from second start and follows the run until
    it ends: at the record's end, after seconds of output (then it stops the
    run), or after timeout seconds of waiting (then it stops it too).
    record, the Record of the loaded waveform, tells where its end is (and
    its rate); without it a run that ends by itself counts as having reached
    the end unless the device had fallen behind. on_signal and on_delay are
    called as with output(). Returns a PlayResult; raises OutputEndedEarly
    when the library ended the run before its end because the device stopped
    taking data or went away, and PulxError when it did not start.
    Raises RecordError when the run played past what a record's signal file
    holds (it is shorter than the header says). Device.play() does the same
    for any source."""
    return _follow(start, seconds, record, on_signal, on_delay, timeout, None, getattr(record, "_short", None))


def is_outputting() -> bool:
    """PULXIsOutputting: whether output runs now."""
    return bool(lib.PULXIsOutputting())


class SyncSignal:
    """An external synchronisation signal (the library never frees it)."""

    def __init__(self):
        self.handle = lib.PULXCreateSynchronizationSignal()
        if not self.handle:
            raise PulxError("cannot create a synchronisation signal")

    def install(self) -> None:
        """Output waits until the installed signal is set."""
        lib.PULXSetSynchronizationSignal(self.handle)

    @staticmethod
    def uninstall() -> None:
        """Output no longer waits for a synchronisation signal."""
        lib.PULXSetSynchronizationSignal(None)

    def set(self) -> None:
        """Sets the installed signal (PULXSynchronizationSignalSetEvent)."""
        lib.PULXSynchronizationSignalSetEvent(self.handle)

    def reset(self) -> None:
        """Resets the signal (PULXSynchronizationSignalResetEvent)."""
        lib.PULXSynchronizationSignalResetEvent(self.handle)


# ---------------------------------------------------------------------------
# Sources: what Device.play() and Device.stream() load
# ---------------------------------------------------------------------------

_GENERATOR_SOURCES = {
    "sine": (2, lambda hz, mv: load_sine(hz, mv)),
    "triangle": (2, lambda hz, mv: load_triangle(hz, mv)),
    "square": (2, lambda hz, mv: load_square(hz, mv)),
    "rect-pulse": (3, lambda ms, hz, mv: load_rectangle_pulse(int(ms), hz, mv)),
    "tri-pulse": (3, lambda ms, hz, mv: load_triangle_pulse(int(ms), hz, mv)),
    "cal": (2, lambda hz, mv: load_calibration(hz, mv)),
    "autocal": (0, lambda: load_auto_calibration()),
}

_FILE_KINDS = {".hea": "mit", ".dcd": "cse", ".ecg": "aha", ".txt": "aha"}


def _atlas_part(text):
    return int(text) if text.isdigit() else text


def _file_kind(path, format):
    if format is not None:
        kind = str(format).lower()
        if kind not in ("mit", "aha", "cse", "nordavik"):
            raise ArgumentError("format %r: mit, aha, cse or nordavik" % (format,))
        return kind
    extension = os.path.splitext(path)[1].lower()
    if extension == ".edf":
        raise UnsupportedError("%s: EDF files are played by the pulx tool; the library's exported functions "
                               "do not load them (convert it to a WFDB record and play that)" % path)
    if extension in _FILE_KINDS:
        return _FILE_KINDS[extension]
    if os.path.exists(path + ".hea"):
        return "mit"
    if not os.path.exists(path):
        raise MissingFileError(2, "No such file or directory", path)
    raise ArgumentError("cannot tell what kind of record %s is: name it .hea, .dcd, .ecg or .txt, or give "
                        "format='mit', 'aha', 'cse' or 'nordavik'" % path)


def _load_text_source(text, noise, format):
    """(waveform, noise to play or None) for a source named by text."""
    lower = text.lower()
    if lower.startswith("atlas:"):
        name, _, named_noise = text[6:].partition("+")
        if noise is None and named_noise:
            noise = named_noise
        if noise is False:
            noise = None
        chosen = None if noise is None else _atlas_part(str(noise))
        return load_atlas(_atlas_part(name), chosen), chosen
    kind, _, arguments = lower.partition(":")
    if kind in _GENERATOR_SOURCES and format is None:
        count, load = _GENERATOR_SOURCES[kind]
        values = arguments.split(":") if arguments else []
        if len(values) != count:
            raise ArgumentError("%r: %s takes %d numbers after it (%s)" % (
                text, kind, count, "sine:HZ:MV, rect-pulse:MS:HZ:MV, autocal"))
        try:
            numbers = [float(v) for v in values]
        except ValueError:
            raise ArgumentError("%r: the values after %s: must be numbers" % (text, kind)) from None
        if noise:
            raise ArgumentError("noise applies to atlas and CSE records, not to %s" % text)
        return load(*numbers), None
    kind = _file_kind(text, format)
    if noise is False:
        noise = None
    if noise is not None:
        if kind != "cse":
            raise ArgumentError("noise applies to atlas and CSE records, not to %s" % text)
        # The noise buffer is filled by an atlas load, and a CSE record
        # loaded after it plays with that noise.
        load_atlas(0, _atlas_part(str(noise))).close()
    if kind == "mit":
        path = text if text.endswith(".hea") else text + ".hea"
        record = load_mit(path)
        record._short = _short_record(path, record.sampling_frequency)
        return record, None
    load = {"aha": load_aha, "cse": load_cse, "nordavik": load_nordavik}[kind]
    return load(text), noise


def _short_record(path, rate):
    """(samples held, "100.dat holds 360 of 3600 frames", rate) when the
    signal file of the WFDB record at path (the first, the one the library
    plays) holds fewer frames than its header promises; None otherwise."""
    short = _wfdb._stored_frames(path)
    if short is None:
        return None
    file_name, stored, length = short
    try:
        most = max(rdheader(path).samps_per_frame or [1])
    except PulxError:
        return None
    return stored * most, "%s holds %d of %d frames" % (file_name, stored, length), rate


def _load_source(source, noise, leads, format):
    """Loads source and chooses its leads and noise. (waveform, owned): the
    Record or Waveform loaded, and whether it is this call's to free."""
    owned = False
    if isinstance(source, LimitedAmplitudes):
        source = source.waveform
    if isinstance(source, (Record, Waveform)):
        if isinstance(source, Record):
            source.header  # a freed description raises here
        if not _is_current(source):
            raise ArgumentError("%r is not the library's current waveform any more (something was loaded "
                                "after it): load it again" % (source,))
        if noise:
            raise ArgumentError("noise is chosen when the record loads: play 'atlas:NAME+NOISE', or a CSE file")
        waveform, chosen = source, None
    elif isinstance(source, WfdbRecord):
        folder = tempfile.mkdtemp(prefix="pulx-play-")
        try:
            path = _wfdb._write_playable(source, folder)
            waveform = load_mit(path)
        except BaseException:
            shutil.rmtree(folder, ignore_errors=True)
            raise
        waveform._cleanup = lambda: shutil.rmtree(folder, ignore_errors=True)
        owned, chosen = True, None
        if noise:
            raise ArgumentError("noise applies to atlas and CSE records")
    elif isinstance(source, (str, os.PathLike)):
        waveform, chosen = _load_text_source(os.fspath(source), noise, format)
        owned = True
    else:
        raise TypeError("source: a path, 'atlas:NAME[+NOISE]', a generator such as 'sine:10:1', a Record, "
                        "Waveform or WfdbRecord, not %r" % (source,))
    try:
        if leads:
            if not isinstance(waveform, Record) or not waveform.is_wfdb:
                raise ArgumentError("leads: only the signals of a WFDB record can be mapped")
            for signal, lead in dict(leads).items():
                waveform.set_lead(signal, lead)
            waveform.apply_leads()
        if isinstance(waveform, Record) and waveform.is_wfdb:
            signals = waveform.signals
            if signals and all(s.lead == Lead.NONE for s in signals):
                raise ArgumentError("no signal of record %s plays on an output (its signals: %s): map one with "
                                    "leads={'%s': 'II'}" % (waveform.name, ", ".join(s.description for s in signals),
                                                            signals[0].description))
        enable_noise(chosen is not None)
    except BaseException:
        if owned:
            waveform.close()
        raise
    return waveform, owned


def _start_second(start, waveform):
    """The whole second output starts at (the library starts at whole
    seconds): start is seconds (int or float) or time text."""
    rate = getattr(waveform, "sampling_frequency", None)
    if isinstance(start, str):
        seconds = time_to_sample(start, rate or 1000.0) / float(rate or 1000.0)
        if start.strip().startswith("s") and not rate:
            raise ArgumentError("start %r: a sample number needs a source with a sampling frequency" % start)
    elif isinstance(start, bool) or not isinstance(start, (int, float)):
        raise TypeError("start: seconds (int or float) or time text, not %r" % (start,))
    else:
        seconds = float(start)
    if seconds < 0 or not math.isfinite(seconds):
        raise ArgumentError("start %r: it must be 0 or later" % (start,))
    record_seconds = getattr(waveform, "seconds", None)
    if record_seconds and seconds >= record_seconds:
        raise ArgumentError("start %r is beyond the end of %s (%s)" % (start, getattr(waveform, "name", "it"),
                                                                      _minutes(record_seconds)))
    whole = int(math.floor(seconds))
    if whole != seconds:
        warnings.warn("start %r: output starts at whole seconds, from %d s" % (start, whole), stacklevel=3)
    return whole


# ---------------------------------------------------------------------------
# The device
# ---------------------------------------------------------------------------

Status = collections.namedtuple("Status", "connected port model serial dac_bits playing")
Status.__doc__ = """A device's state: connected (bool), port (N of /dev/ttyACM<N>, None when
not known), model ("PULX 2.0"), serial (the text of PULXGetSerialNumber),
dac_bits (16 or 12 as the serial number tells, None when it does not),
playing (output is running). model, serial and dac_bits are None while no
device is connected."""


def _dac_bits(serial):
    """The DAC width the serial text tells, or None. The newer serial layout
    ("NAB2103-190007") carries the record byte that names 16-bit DACs above
    20; a device without a hardware record ("NP" and its legacy serial) has
    12-bit DACs; the older layout does not say."""
    match = re.fullmatch(r"N..(\d\d)\d\d-\d+", serial)
    if match:
        return 16 if int(match.group(1)) > 20 else 12
    if serial.startswith("NP"):
        return 12
    return None


# The open Device of this process (the library drives one device).
_device = None

# How long a reconnection on a fixed port waits for the device at a time.
_RECONNECT_MS = 2500


class Device(_Closable):
    """The simulator, connected for the length of a with block (PULXFree on
    leaving). The library drives one device per process: one Device is open
    at a time.

        with pulx.Device(port=0) as dev:          # /dev/ttyACM0
        with pulx.Device() as dev:                # the first device on any port
        with pulx.Device(serial="NAB2103-190007") as dev:
        with pulx.Device(port=0, on_connection=print) as dev:

    port: N of /dev/ttyACM<N> (PULXConnect on that port); None: any port
    (PULXInit). serial: the text PULXGetSerialNumber gives; every
    /dev/ttyACM<N> port (or only port, when given) is connected in turn and
    the one whose device has that serial is kept. timeout: seconds to wait
    for a device (per port with serial). on_connection(connected): called
    with True once connected and False when the device is lost, True again
    when it is back (on the library's connection thread or a thread of the
    binding; keep it short, and do not call into the library from it). A
    device on a fixed port (or found by serial) is looked for on that port
    only after a loss: the binding hands the port to the library again.

    Raises NoDeviceError when no device answers, with the reason."""

    def __init__(self, port: Optional[int] = None, serial: Optional[str] = None, timeout: float = 5.0,
                 on_connection: Optional[Callable[[bool], None]] = None) -> None:
        global _device
        if _device is not None and _device() is not None and _device()._open:
            raise PulxError("a Device is open in this process already (the library drives one device): "
                            "close it first")
        self._setup(None if port is None else int(port), on_connection)
        timeout_ms = max(int(round(float(timeout) * 1000)), 0)
        if serial is not None:
            self._serial = str(serial)
            self._port = self._connect_serial(self._serial, self._port, timeout_ms)
        elif self._port is not None:
            if not lib.PULXConnect(self._port, timeout_ms):
                raise _no_device(self._port, timeout_ms)
        else:
            self._connect_any(timeout_ms)
        self._open = True
        _device = weakref.ref(self)
        if self._port is not None:
            # Events come through the connection manager's callback; a loss
            # wakes the supervisor, which asks for this port again.
            _hold("connection", self._native)
            lib.PULXInit(self._native)
            with self._state_lock:
                self._connected = True
            self._supervisor = threading.Thread(target=self._supervise, name="pulx-reconnect", daemon=True)
            self._supervisor.start()
            self._tell(True)

    def _setup(self, port, on_connection):
        self._open = False
        self._port = port
        self._serial = None
        self._on_connection = on_connection
        self._tracked = True        # connection events are followed
        self._connected = False
        self._state_lock = threading.Lock()
        self._ready = threading.Event()
        self._lost = threading.Event()
        self._entering = threading.Event()
        self._closing = False
        self._supervisor = None
        self._stop_event = threading.Event()
        self._following = 0
        self._native = _native.CONNECTION_CALLBACK(self._library_event)

    @classmethod
    def _adopt(cls, port):
        """The handle that connect() and init() return: no events of its own."""
        device = cls.__new__(cls)
        device._setup(port, None)
        device._tracked = False
        device._open = True
        return device

    def _connect_any(self, timeout_ms):
        _hold("connection", self._native)
        if not lib.PULXInit(self._native):
            _hold("connection", None)
            raise PulxError("the connection manager could not be started")
        if not self._ready.wait(timeout_ms / 1000.0):
            lib.PULXFree()
            _hold("connection", None)
            raise _no_device(-1, timeout_ms)

    def _connect_serial(self, serial, port, timeout_ms):
        tried = []
        for number in ([port] if port is not None else _numbered(PORT_PATH_PATTERN)):
            in_use = port_in_use(number)
            if in_use is not None:
                tried.append(in_use)
                continue
            if not lib.PULXConnect(number, timeout_ms):
                tried.append("port %d: no device within %d ms" % (number, timeout_ms))
                continue
            found = _text(lib.PULXGetSerialNumber() or b"")
            if found.lower() == serial.lower():
                return number
            tried.append("port %d: serial %s" % (number, found))
            lib.PULXFree()
        raise NoDeviceError("no device with serial %s (%s)" % (
            serial, "; ".join(tried) if tried else "no port %s" % (PORT_PATH_PATTERN % 0).replace("0", "<N>")))

    def _tell(self, connected):
        if self._on_connection is None:
            return
        try:
            self._on_connection(connected)
        except Exception:  # a callback's failure must not reach the library
            import traceback
            traceback.print_exc()

    def _library_event(self, connected):
        """The connection manager's callback (its thread)."""
        with self._state_lock:
            self._connected = bool(connected)
        if connected:
            self._ready.set()
        if self._closing:
            return
        self._tell(bool(connected))
        if not connected and self._port is not None:
            # The manager searches again as soon as this returns: hold it
            # until the supervisor has handed it this port.
            self._lost.set()
            if self._entering.wait(2.0):
                time.sleep(0.05)

    def _supervise(self):
        while True:
            self._lost.wait()
            if self._closing:
                return
            self._lost.clear()
            while not self._closing:
                self._entering.set()
                ok = lib.PULXConnect(self._port, _RECONNECT_MS)
                self._entering.clear()
                if self._closing:
                    return
                if ok and self._serial is not None and self.serial_number.lower() != self._serial.lower():
                    lib.PULXFree()  # another device on this port: not ours
                    ok = False
                    time.sleep(1.0)
                if ok:
                    lib.PULXInit(self._native)
                    with self._state_lock:
                        self._connected = True
                    self._tell(True)
                    break

    # -- identity -----------------------------------------------------------

    @property
    def serial_number(self):
        return _text(lib.PULXGetSerialNumber() or b"")

    def information(self) -> Tuple[str, str]:
        """(model name, serial number) of the connected device."""
        info = MODEL_INFORMATION()
        lib.PULXGetDeviceInformation(ctypes.byref(info))
        return _text(info.ModelName), _text(info.SerialNumber)

    @property
    def model_name(self):
        return self.information()[0]

    @property
    def connected(self):
        """Whether the device is connected: from the connection events, or,
        for a handle of connect() or init(), from the library's lock file
        for this process (Linux; None elsewhere)."""
        if not self._open:
            return False
        if self._tracked:
            with self._state_lock:
                return self._connected
        if not sys.platform.startswith("linux"):
            return None
        return _own_port() is not None

    @property
    def status(self):
        """A Status: connected, port, model, serial, dac_bits, playing."""
        connected = self.connected
        port = self._port if self._port is not None else _own_port()
        if not connected:
            return Status(connected, port, None, None, None, is_outputting())
        serial = self.serial_number
        return Status(connected, port, self.model_name, serial, _dac_bits(serial), is_outputting())

    # -- output -------------------------------------------------------------

    def _check_open(self):
        if not self._open:
            raise PulxError("the device has been closed")

    def play(self, source: Any, seconds: Optional[float] = None, loop: bool = False, noise: Any = None,
             on_report: Optional[Callable[["Report"], None]] = None, start: Union[int, float, str] = 0,
             leads: Optional[Dict[Union[int, str], Union[Lead, int, str]]] = None, format: Optional[str] = None,
             timeout: Optional[float] = None) -> "PlayResult":
        """Loads source and plays it, blocking until the run ends: at the
        record's end, after seconds of output, on stop() (from another
        thread or on_report), or after timeout seconds. Returns a PlayResult
        (frames, seconds, position, delays).

        source: a record file ("100.hea", "100", "x.dcd", "x.ecg", "x.txt";
        format= "mit", "aha", "cse" or "nordavik" overrides the kind told by
        the name), "atlas:NAME" or "atlas:NAME+NOISE", a generator
        ("sine:HZ:MV", "triangle:HZ:MV", "square:HZ:MV", "rect-pulse:MS:HZ:MV",
        "tri-pulse:MS:HZ:MV", "cal:HZ:MV", "autocal"), the Record or Waveform
        of the last load, or a WfdbRecord of rdrecord() (written to a
        temporary WFDB record and played from its frames; invalid samples
        play as 0 mV). start: where in the record to start, seconds (int or
        float; output starts at whole seconds) or time text ("1:30").
        seconds: how long to play (None: to the end; a looped record or a
        generator then plays until stop()). loop: play the record endlessly.
        noise: the atlas noise of "atlas:NAME+NOISE" plays by default; a
        noise name ("50HZ") adds that one to an atlas or CSE record, False
        none. leads: {signal: lead} for a WFDB record ({"V5": "V1"}).
        on_report(report): every Report on the library's dispatcher thread.

        Raises OutputEndedEarly when the device stopped taking data or went
        away, RecordError when the run played past what the record's signal
        file holds (it is shorter than its header says: those samples play
        as 0 mV), PulxError when output does not start (no device connected),
        and the load's errors (MissingFileError, NotFoundError,
        ArgumentError, UnsupportedError)."""
        self._check_open()
        waveform, owned = _load_source(source, noise, leads, format)
        try:
            start_second = _start_second(start, waveform)
            on_signal = None
            if on_report is not None:
                def on_signal(time_, position, leads_, end):
                    on_report(Report(time_, position, leads_, bool(end)))
            self._stop_event.clear()
            enable_loop(loop)
            self._following += 1
            try:
                return _follow(start_second, seconds, None if loop else waveform, on_signal, None, timeout,
                               self._stop_event, getattr(waveform, "_short", None))
            finally:
                self._following -= 1
        finally:
            if loop:
                enable_loop(False)
            if owned:
                waveform.close()

    def stream(self, source: Any, seconds: Optional[float] = None, loop: bool = False, noise: Any = None,
               start: Union[int, float, str] = 0, leads: Optional[Dict[Union[int, str], Union[Lead, int, str]]] = None,
               format: Optional[str] = None, timeout: Optional[float] = None) -> "ReportStream":
        """Plays source as play() does and yields its Reports as they come:

            for report in dev.stream("100.hea", seconds=10):
                print(report.time, report.lead("II"))

        Output starts at the first next(); the last report has end set; a
        run that ended early raises OutputEndedEarly after it (one that played
        past what a short signal file holds, RecordError). Leaving the
        loop early (break, an exception) or closing the stream stops the
        output. Returns a ReportStream (an iterator and a context manager);
        its result is the PlayResult once it has ended."""
        self._check_open()
        return ReportStream(self, source, seconds, loop, noise, start, leads, format, timeout)

    def stop(self) -> None:
        """Stops the output: the play() or stream() that follows it ends as
        at its end. Safe from another thread and from on_report."""
        self._stop_event.set()
        if self._following == 0:
            stop()

    def close(self) -> None:
        """Stops output, sends the close command and ends the connection
        manager (PULXFree). Safe to call twice."""
        if not self._open:
            return
        self._open = False
        self._closing = True
        self._stop_event.set()
        self._lost.set()
        if self._supervisor is not None and self._supervisor is not threading.current_thread():
            self._supervisor.join(_RECONNECT_MS / 1000.0 + 5)
        lib.PULXFree()
        _hold("connection", None)
        with self._state_lock:
            self._connected = False


    def __repr__(self):
        return "<pulx.Device %s>" % (self.status,)


class ReportStream(_ClosedWhenCollected):
    """The reports of one run, as Device.stream() returns them: an iterator
    of Report objects and a context manager that stops the output on
    leaving. result: the PlayResult once the last report has been taken."""

    # How long after a stop the run's last report may take to come.
    _FINAL_REPORT_WAIT = 5.0

    def __init__(self, device, source, seconds, loop, noise, start, leads, format, timeout):
        self._device = device
        self._arguments = (source, noise, leads, format)
        self._seconds = seconds
        self._loop = loop
        self._start = start
        self._timeout = timeout
        self._state = _RunState()
        self._reports = collections.deque()
        self._started = False
        self._stopping = False
        self._ended_by_library = False
        self._stop_at = None
        self._done = False
        self._error = None
        self._waveform = None
        self._owned = False
        self._deadline = None
        self.result = None

    def _begin(self):
        self._started = True
        self._device._check_open()
        self._waveform, self._owned = _load_source(*self._arguments)
        self._state.short = getattr(self._waveform, "_short", None)
        try:
            self._start = _start_second(self._start, self._waveform)
            state, reports = self._state, self._reports

            def signal(time_, position, leads, end):
                with state.lock:
                    reports.append(Report(time_, position, leads, bool(end)))
                state.signal(time_, position, end)

            self._device._stop_event.clear()
            enable_loop(self._loop)
            output(self._start, on_signal=signal, on_delay=state.delay)
        except BaseException:
            self._release()
            self._done = True
            raise
        self._device._following += 1
        if self._timeout is not None:
            self._deadline = time.monotonic() + self._timeout

    def _release(self):
        if self._loop:
            enable_loop(False)
        if self._owned and self._waveform is not None:
            self._waveform.close()
        self._owned = False

    def _request_stop(self):
        with self._state.lock:
            if self._stopping:
                return
            self._stopping = True
            self._ended_by_library = self._state.ended
        stop()
        self._stop_at = time.monotonic() + self._FINAL_REPORT_WAIT

    def _complete(self):
        self._done = True
        self._device._following -= 1
        ended = self._ended_by_library if self._stopping else True
        try:
            self.result = self._state.outcome(self._start, self._seconds, None if self._loop else self._waveform,
                                              ended)
        except (OutputEndedEarly, RecordError) as error:
            self._error = error
        finally:
            self._release()

    def __iter__(self):
        return self

    def __next__(self):
        if self._done:
            if self._error is not None:
                error, self._error = self._error, None
                raise error
            raise StopIteration
        if not self._started:
            self._begin()
        while True:
            report = None
            act = None
            with self._state.lock:
                if self._reports:
                    report = self._reports.popleft()
                elif self._stop_at is not None and time.monotonic() > self._stop_at:
                    act = "complete"  # stopped, and no last report came
                elif not self._stopping and (self._device._stop_event.is_set() or (
                        self._deadline is not None and time.monotonic() > self._deadline)):
                    act = "stop"
                else:
                    self._state.lock.wait(0.05)
                    continue
            if report is not None:
                if report.end:
                    self._complete()
                elif not self._stopping and self._seconds is not None and report.time >= self._seconds:
                    self._request_stop()
                return report
            if act == "stop":
                self._request_stop()
            else:
                self._complete()
                return self.__next__()

    def close(self) -> None:
        """Stops the output if it still runs."""
        if self._started and not self._done:
            self._request_stop()
            self._complete()
            self._error = None

