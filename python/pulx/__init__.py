"""Python binding of the PULX ECG simulator library (libpulx), over ctypes.

    import pulx
    with pulx.connect(timeout_ms=5000) as device:      # PULXConnect ... PULXFree
        print(device.model_name, device.serial_number)
        with pulx.load_mit("100.hea") as record:          # PULXLoadMITHeader + Database
            pulx.output(0, on_signal=lambda t, pos, leads, end: None)
            ...
            pulx.stop()

Failures raise PulxError (or FileNotFoundError for a missing file; a run that
play() follows and that ends early raises OutputEndedEarly). The library's
exported functions carry no reason: the binding names one where it can find
it out itself (a port held by another process, from the lock file the library
keeps for it), and the library's own trace says more (PULX_DEBUG and
PULX_DEBUG_FILE in the environment before the first call). Samples
come as lists, or as numpy arrays when numpy is installed. Callbacks given to
the library are kept alive by this module for as long as the library may call
them. The raw functions, with their ctypes prototypes, are in pulx.lib.
"""

import collections
import ctypes
import enum
import glob
import os
import re
import stat
import struct
import sys
import threading
import time

from . import _native
from ._native import ECG_HEADER, ECG_SIGNAL, MODEL_INFORMATION, header_size

try:
    import numpy as _numpy
except ImportError:  # numpy is optional
    _numpy = None

__all__ = [
    "PulxError", "Lead", "Shape", "Record", "Device", "Preview", "SyncSignal",
    "ATLAS_RECORDS", "ATLAS_NOISES", "LEAD_NAMES", "lib", "version", "version_number",
    "connect", "init", "port_in_use", "load_mit", "load_mit_header", "load_aha", "load_cse", "load_nordavik",
    "load_atlas", "load_waveform", "load_sine", "load_triangle", "load_square", "load_waveform_ex",
    "load_rectangle_pulse", "load_triangle_pulse", "load_calibration", "load_auto_calibration",
    "preview", "enable_loop", "enable_noise", "output", "stop", "is_outputting",
    "play", "PlayResult", "OutputEndedEarly",
    "ECG_HEADER", "ECG_SIGNAL", "MODEL_INFORMATION", "header_size",
]

lib = _native.load_library()


class PulxError(RuntimeError):
    """The library refused a call (its results carry no reason)."""


class OutputEndedEarly(PulxError):
    """A run that play() followed ended before the record's end (or the time
    asked) without a stop: the device stopped taking data (stalled true: the
    library had reported it behind first) or went away. The message says
    which and where: "the device stopped taking data at 0:00.25: 250 of 3000
    frames taken". frames counts the samples the device took, frames_asked
    those the run should have played (0: not known), at the time in seconds
    at which it stopped."""

    def __init__(self, reason, stalled, frames, frames_asked, at):
        PulxError.__init__(self, reason)
        self.reason = reason
        self.stalled = stalled
        self.frames = frames
        self.frames_asked = frames_asked
        self.at = at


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


def version_number():
    """The packed version, 0x01000702 for 1.0.7.2."""
    return lib.PULXGetVersion() & 0xFFFFFFFF


def version():
    """The library version as text, "1.0.7.2"."""
    number = version_number()
    return "%d.%d.%d.%d" % (number >> 24, (number >> 16) & 0xFF, (number >> 8) & 0xFF, number & 0xFF)


def _text(value):
    return value.decode("latin-1") if isinstance(value, bytes) else str(value)


def _path(path):
    path = os.fspath(path)
    if not os.path.exists(path):
        raise FileNotFoundError(2, "No such file or directory", path)
    return path.encode()


# ---------------------------------------------------------------------------
# Connection
# ---------------------------------------------------------------------------

class Device:
    """The connection manager running for the process: a context manager that
    calls PULXFree on leaving. Made by connect() or init()."""

    def __init__(self):
        self._open = True

    @property
    def serial_number(self):
        return _text(lib.PULXGetSerialNumber() or b"")

    def information(self):
        """(model name, serial number) of the connected device."""
        info = MODEL_INFORMATION()
        lib.PULXGetDeviceInformation(ctypes.byref(info))
        return _text(info.ModelName), _text(info.SerialNumber)

    @property
    def model_name(self):
        return self.information()[0]

    def close(self):
        """Stops output, sends the close command and ends the connection
        manager (PULXFree). Safe to call twice."""
        if self._open:
            self._open = False
            lib.PULXFree()
            _hold("connection", None)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# The library's port names and lock files on Linux (a lock file holds its
# owner's process id in 4 bytes, host byte order, and exists while that
# process has the port open).
PORT_PATH_PATTERN = "/dev/ttyACM%d"
LOCK_FILE_PATTERN = "/var/lock/nordavik.ACM%d.lock"


def _lock_owner(path):
    """The live process that the lock file at path names, or None. Read as
    the library reads it: a symbolic link, a file that is not regular or
    holds fewer than 4 bytes, an id that names no single process, or this
    process's own id name no owner here."""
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
    pid = struct.unpack("=i", data)[0]
    if pid <= 0 or pid == os.getpid():
        return None
    try:
        os.kill(pid, 0)
    except PermissionError:
        pass  # a process of another user
    except OSError:
        return None
    return pid


def port_in_use(port=-1):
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


def connect(port=-1, timeout_ms=5000):
    """Connects the simulator on /dev/ttyACM<port> (-1: any port) and waits up
    to timeout_ms for it (PULXConnect). Raises PulxError when no device
    answers in time: "port 60 is in use by process 1234 (lock file ...)" when
    another process holds the port (port_in_use), else "no device found on
    port 60 within 5000 ms"."""
    ok = lib.PULXConnect(int(port), int(timeout_ms))
    _hold("connection", None)  # PULXConnect replaces any PULXInit callback
    if not ok:
        in_use = port_in_use(int(port))
        if in_use is not None:
            raise PulxError(in_use)
        where = "any port" if port < 0 else "port %d" % port
        raise PulxError("no device found on %s within %d ms (the library's trace, PULX_DEBUG=error, says why)"
                        % (where, timeout_ms))
    return Device()


def init(callback=None):
    """Starts the connection manager without waiting (PULXInit); callback
    (optional) is called with True when the device is ready and False when it
    is lost, on the connection thread."""
    native = _native.CONNECTION_CALLBACK(callback) if callback is not None else _native.CONNECTION_CALLBACK()
    _hold("connection", native if callback is not None else None)
    if not lib.PULXInit(native):
        raise PulxError("the connection manager could not be started")
    return Device()


# ---------------------------------------------------------------------------
# Records
# ---------------------------------------------------------------------------

Signal = collections.namedtuple("Signal", "description lead")


class Record:
    """A record description returned by a load; frees it on close() (or when
    collected). Holds no samples: the library keeps one current waveform."""

    def __init__(self, pointer):
        self._pointer = pointer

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

    def set_lead(self, signal, lead):
        """Plays signal (index or description) on lead (Lead, int or name such
        as "V1"); call apply_leads() to hand the choice to the library."""
        entries = _native.signals_of(self.pointer)
        if isinstance(signal, str):
            matches = [i for i, s in enumerate(entries) if _text(s.Description).lower() == signal.lower()]
            if not matches:
                raise KeyError("record %s has no signal %r" % (self.name, signal))
            signal = matches[0]
        if not 0 <= signal < len(entries):
            raise IndexError("record %s has %d signals" % (self.name, len(entries)))
        if isinstance(lead, str):
            lead = Lead[lead.upper()]
        entries[signal].Lead = int(Lead(lead))

    def apply_leads(self):
        """PULXUpdateECGHeaderMappingLead: the leads of this description become
        the current record's mapping (also during output)."""
        lib.PULXUpdateECGHeaderMappingLead(self.pointer)

    def load_samples(self):
        """PULXLoadMITDatabase for a description from load_mit_header()."""
        if not lib.PULXLoadMITDatabase(self.pointer):
            raise PulxError("cannot read the samples of record %s" % self.name)

    def close(self):
        if self._pointer:
            lib.PULXFreeECGHeader(self._pointer)
            self._pointer = None

    def _check(self):
        if not self._pointer:
            raise ValueError("the record description has been freed")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shutdown
            pass

    def __repr__(self):
        if not self._pointer:
            return "<pulx.Record freed>"
        return "<pulx.Record %s: %d signals at %d Hz, %d samples>" % (
            self.name, self.header.NumberOfSignals, self.sampling_frequency, self.number_of_samples)


def _record(pointer, what):
    if not pointer:
        raise PulxError(what)
    return Record(pointer)


def load_mit_header(path):
    """PULXLoadMITHeader: reads a WFDB header (.hea) and opens its signal file."""
    return _record(lib.PULXLoadMITHeader(_path(path)), "cannot load the WFDB header %s" % path)


def load_mit(path):
    """A WFDB record with all its samples (PULXLoadMITHeader, then
    PULXLoadMITDatabase)."""
    record = load_mit_header(path)
    try:
        record.load_samples()
    except PulxError:
        record.close()
        raise
    return record


def load_aha(path):
    """PULXLoadDatabaseAHA: an AHA file, text (.txt) or binary (.ecg)."""
    return _record(lib.PULXLoadDatabaseAHA(_path(path)), "cannot load the AHA file %s" % path)


def load_cse(path):
    """PULXLoadDatabaseCSE: a CSE file, DCD (.dcd) or text."""
    return _record(lib.PULXLoadDatabaseCSE(_path(path)), "cannot load the CSE file %s" % path)


def load_nordavik(path):
    """PULXLoadDatabaseNordavik: a file of the maker's database format."""
    return _record(lib.PULXLoadDatabaseNordavik(_path(path)), "cannot load the database file %s" % path)


def _index(value, names, kind):
    if isinstance(value, str):
        upper = value.upper()
        if upper not in names:
            raise KeyError("no atlas %s %r" % (kind, value))
        return names.index(upper)
    return int(value)


def load_atlas(record, noise=None):
    """PULXLoadDatabaseCTS_CSE: an atlas record (number or name such as
    "ANE20000"), with a noise signal (number or name such as "50HZ") or none."""
    number = _index(record, ATLAS_RECORDS, "record")
    noise_number = CTSCSE_NOISE_NONE if noise is None else _index(noise, ATLAS_NOISES, "noise")
    return _record(lib.PULXLoadDatabaseCTS_CSE(number, noise_number),
                   "no atlas record %r with noise %r" % (record, noise))


CTSCSE_NOISE_NONE = _native.CTSCSE_NOISE_NONE

# ---------------------------------------------------------------------------
# Generators (frequencies are limited to 0..100 Hz, amplitudes to -10..10 mV)
# ---------------------------------------------------------------------------


def _generated(ok, what):
    if not ok:
        raise PulxError("the library refused the %s" % what)


def load_waveform(shape, frequency, amplitude):
    """PULXLoadWaveform: a sine, triangle or square wave on all outputs."""
    _generated(lib.PULXLoadWaveform(int(shape), float(frequency), float(amplitude)), "waveform %r" % (shape,))


def load_sine(frequency, amplitude):
    load_waveform(Shape.SINE, frequency, amplitude)


def load_triangle(frequency, amplitude):
    load_waveform(Shape.TRIANGLE, frequency, amplitude)


def load_square(frequency, amplitude):
    load_waveform(Shape.SQUARE, frequency, amplitude)


def load_waveform_ex(shape, frequency, amplitudes):
    """PULXLoadWaveformEx: one amplitude per output (eight values, I, II,
    V1..V6). Returns the amplitudes as the library limited them."""
    values = list(amplitudes)
    if len(values) != 8:
        raise ValueError("eight amplitudes are needed, not %d" % len(values))
    array = (ctypes.c_double * 8)(*values)
    _generated(lib.PULXLoadWaveformEx(int(shape), float(frequency), array), "waveform %r" % (shape,))
    return list(array)


def load_rectangle_pulse(width_ms, frequency, amplitude):
    _generated(lib.PULXLoadWaveformRectanglePulse(int(width_ms), float(frequency), float(amplitude)),
               "rectangle pulse")


def load_triangle_pulse(width_ms, frequency, amplitude):
    _generated(lib.PULXLoadWaveformTrianglePulse(int(width_ms), float(frequency), float(amplitude)),
               "triangle pulse")


def load_calibration(frequency, amplitude):
    _generated(lib.PULXLoadWaveformCalibrationMode(float(frequency), float(amplitude)), "calibration wave")


def load_auto_calibration():
    _generated(lib.PULXLoadWaveformAutoCalibrationMode(), "auto-calibration staircase")


# ---------------------------------------------------------------------------
# Preview and output
# ---------------------------------------------------------------------------

Preview = collections.namedtuple("Preview", "times leads")
Preview.__doc__ = """times: seconds of each sample; leads: one row of the twelve
lead values (LEAD_NAMES) per sample. Lists, or numpy arrays (n and n x 12)."""


def preview(start=0, seconds=10, use_numpy=None):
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


def enable_loop(enable=True):
    lib.PULXEnableLoop(bool(enable))


def enable_noise(enable=True):
    lib.PULXEnableNoise(bool(enable))


def output(start=0, on_signal=None, on_delay=None):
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


def stop():
    """PULXStopOutput: stops output and waits for the run's threads."""
    lib.PULXStopOutput()


PlayResult = collections.namedtuple("PlayResult", "frames seconds position delays")
PlayResult.__doc__ = """What play() saw of a run: frames reported (samples the device took),
seconds of output, the record position of the last report, and the delay
reports (ms) in order."""


def _minutes(seconds):
    minutes = int(seconds // 60)
    return "%d:%05.2f" % (minutes, seconds - minutes * 60)


def play(start=0, seconds=None, record=None, on_signal=None, on_delay=None, timeout=None):
    """Plays the loaded waveform from second start and follows the run until
    it ends: at the record's end, after seconds of output (then it stops the
    run), or after timeout seconds of waiting (then it stops it too).
    record, the Record of the loaded waveform, tells where its end is (and
    its rate); without it a run that ends by itself counts as having reached
    the end unless the device had fallen behind. on_signal and on_delay are
    called as with output(). Returns a PlayResult; raises OutputEndedEarly
    when the library ended the run before its end because the device stopped
    taking data or went away, and PulxError when it did not start."""
    lock = threading.Condition()
    state = {"frames": 0, "time": 0.0, "step": 0.0, "position": 0.0, "ended": False, "delays": []}

    def signal(time, position, leads, end):
        with lock:
            if end:
                state["ended"] = True
            else:
                if state["frames"] == 1:
                    state["step"] = time - state["time"]
                state["frames"] += 1
            state["time"] = time
            state["position"] = position
            lock.notify_all()
        if on_signal is not None:
            on_signal(time, position, leads, end)

    def delay(value):
        with lock:
            state["delays"].append(value)
        if on_delay is not None:
            on_delay(value)

    output(start, on_signal=signal, on_delay=delay)
    deadline = None if timeout is None else time.monotonic() + timeout
    try:
        with lock:
            while not state["ended"]:
                if seconds is not None and state["time"] >= seconds:
                    break
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    break
                lock.wait(0.05 if left is None else min(0.05, left))
            ended = state["ended"]
    finally:
        stop()
    with lock:
        frames, at, position, delays = state["frames"], state["time"], state["position"], list(state["delays"])
        step = state["step"]
    rate = record.sampling_frequency if record is not None else (1.0 / step if step > 0 else 0.0)
    if seconds is not None:
        asked = seconds
    elif record is not None:
        asked = record.seconds - start
    else:
        asked = 0.0
    frames_asked = int(round(asked * rate)) if asked > 0 and rate > 0 else 0
    if ended:
        at_end = record is not None and position >= record.seconds - 0.01
        early = frames < frames_asked if frames_asked else bool(delays)
        if not at_end and (early or (record is not None and seconds is None)):
            stalled = bool(delays)
            reason = "the device %s at %s: %d%s frames taken" % (
                "stopped taking data" if stalled else "went away", _minutes(at), frames,
                " of %d" % frames_asked if frames_asked else "")
            raise OutputEndedEarly(reason, stalled, frames, frames_asked, at)
    return PlayResult(frames, at, position, delays)


def is_outputting():
    return bool(lib.PULXIsOutputting())


class SyncSignal:
    """An external synchronisation signal (the library never frees it)."""

    def __init__(self):
        self.handle = lib.PULXCreateSynchronizationSignal()
        if not self.handle:
            raise PulxError("cannot create a synchronisation signal")

    def install(self):
        """Output waits until the installed signal is set."""
        lib.PULXSetSynchronizationSignal(self.handle)

    @staticmethod
    def uninstall():
        lib.PULXSetSynchronizationSignal(None)

    def set(self):
        """Sets the installed signal (PULXSynchronizationSignalSetEvent)."""
        lib.PULXSynchronizationSignalSetEvent(self.handle)

    def reset(self):
        lib.PULXSynchronizationSignalResetEvent(self.handle)
