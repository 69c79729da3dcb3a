"""The binding's exceptions. Every failure the binding documents raises
PulxError or one of these subclasses; those that stand for a built-in kind
of failure are also that built-in exception (a missing file is also a
FileNotFoundError, an unknown name also a KeyError), so that code written
against either keeps working."""


class PulxError(RuntimeError):
    """The library refused a call, or the binding could not do what was asked.
    The message says why where the binding can tell."""


class NoDeviceError(PulxError):
    """No simulator answered: none on the port (or ports) tried within the
    time allowed, the port is held by another process, or no device has the
    serial number asked for."""


class MissingFileError(PulxError, FileNotFoundError):
    """A file to read is not there (also a FileNotFoundError, with errno,
    strerror and filename)."""

    def __new__(cls, *args):
        return FileNotFoundError.__new__(cls, *args)

    def __init__(self, *args):
        FileNotFoundError.__init__(self, *args)

    __str__ = FileNotFoundError.__str__


class NotFoundError(PulxError, KeyError, IndexError):
    """A name or number that names nothing: an atlas record or noise signal, a
    signal of a record, an output lead (also a KeyError and an IndexError)."""

    __str__ = PulxError.__str__


class ArgumentError(PulxError, ValueError):
    """An argument the call cannot take: a time outside the record, eight
    amplitudes not given, a record description already freed (also a
    ValueError)."""


class RecordError(PulxError, ValueError):
    """A record file that cannot be read: not a WFDB header, a signal line or
    annotation stream that does not parse, a signal file that is cut short
    (also a ValueError)."""


class UnsupportedError(PulxError, NotImplementedError):
    """A well-formed record using something the reader does not read: a
    compressed (FLAC) signal format, a multi-segment record nested in
    another, a source kind the library does not load (also a
    NotImplementedError)."""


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


for _error in (PulxError, NoDeviceError, MissingFileError, NotFoundError, ArgumentError, RecordError,
               UnsupportedError, OutputEndedEarly):
    _error.__module__ = "pulx"  # as the package exports them
del _error
