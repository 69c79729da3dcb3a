"""The shared library as ctypes sees it: its types with their exact layouts
and the 30 exported functions with their argument and result types.

The library is loaded, in this order, from the path in the environment
variable PULX_LIBRARY when it is set (and only from there); from the copy
inside the package when it is present (pulx/libpulx.so.1, which the
platform wheel carries, built with the C++ runtime linked in; a
distribution's package has none); from the system's libpulx.so.1 (the
loader's cache and search path, then /usr/local/lib, /usr/lib and their
multiarch folders).
"""

import ctypes
import ctypes.util
import os
import sys
import sysconfig

# ---------------------------------------------------------------------------
# Types
# ---------------------------------------------------------------------------

LEAD_I, LEAD_II, LEAD_V1, LEAD_V2, LEAD_V3, LEAD_V4, LEAD_V5, LEAD_V6, LEAD_NONE = range(9)

WAVEFORM_SINE, WAVEFORM_TRIANGLE, WAVEFORM_SQUARE = range(3)

CTSCSE_NOISE_NONE = 14


class ECG_SIGNAL(ctypes.Structure):
    """One signal of a record description: 20 bytes."""

    _pack_ = 4
    _fields_ = [
        ("Description", ctypes.c_char * 16),
        ("Lead", ctypes.c_int32),
    ]


class ECG_HEADER(ctypes.Structure):
    """Record description returned by the load functions (4-byte packing).

    The block the library returns holds NumberOfSignals + 1 entries in Signal;
    only the first is declared here, the binding reaches the others through
    signals_of().
    """

    _pack_ = 4
    _fields_ = [
        ("RecordName", ctypes.c_char * 16),
        ("NumberOfSignals", ctypes.c_long),
        ("SamplingFrequency", ctypes.c_long),
        ("NumberOfSamples", ctypes.c_long),
        ("WFDBHeader", ctypes.c_uint64),
        ("Reserved", ctypes.c_uint64),
        ("Signal", ECG_SIGNAL * 1),
    ]


class MODEL_INFORMATION(ctypes.Structure):
    """The device's model name and serial number (PULXGetDeviceInformation)."""

    _fields_ = [
        ("ModelName", ctypes.c_char * 16),
        ("SerialNumber", ctypes.c_char * 16),
    ]


def header_size(signal_count):
    """Bytes of a description with signal_count signals (the block's size)."""
    return ctypes.sizeof(ECG_HEADER) + ctypes.sizeof(ECG_SIGNAL) * max(signal_count, 0)


def signals_of(header_pointer):
    """The NumberOfSignals entries of a description, as a ctypes array that
    shares the library's memory."""
    header = header_pointer.contents
    count = max(int(header.NumberOfSignals), 0)
    address = ctypes.addressof(header) + ECG_HEADER.Signal.offset
    return (ECG_SIGNAL * count).from_address(address)


ECG_HEADER_P = ctypes.POINTER(ECG_HEADER)

CONNECTION_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_bool)
OUTPUT_SIGNAL_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_double, ctypes.c_double,
                                          ctypes.POINTER(ctypes.c_double), ctypes.c_bool)
DELAY_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int)
PREVIEW_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_double, ctypes.POINTER(ctypes.c_double), ctypes.c_bool)

# ---------------------------------------------------------------------------
# The exported functions: name -> (result type, argument types)
# ---------------------------------------------------------------------------

_c_bool, _c_int, _c_uint, _c_double, _c_char_p = (ctypes.c_bool, ctypes.c_int, ctypes.c_uint,
                                                  ctypes.c_double, ctypes.c_char_p)
_c_void_p = ctypes.c_void_p

PROTOTYPES = {
    "PULXInit": (_c_bool, [CONNECTION_CALLBACK]),
    "PULXConnect": (_c_bool, [_c_int, _c_uint]),
    "PULXFree": (None, []),
    "PULXGetSerialNumber": (_c_char_p, []),
    "PULXGetDeviceInformation": (_c_bool, [ctypes.POINTER(MODEL_INFORMATION)]),
    "PULXGetVersion": (_c_int, []),
    "PULXUpdateECGHeaderMappingLead": (None, [ECG_HEADER_P]),
    "PULXFreeECGHeader": (None, [ECG_HEADER_P]),
    "PULXLoadMITHeader": (ECG_HEADER_P, [_c_char_p]),
    "PULXLoadMITDatabase": (_c_bool, [ECG_HEADER_P]),
    "PULXLoadDatabaseAHA": (ECG_HEADER_P, [_c_char_p]),
    "PULXLoadDatabaseCSE": (ECG_HEADER_P, [_c_char_p]),
    "PULXLoadDatabaseNordavik": (ECG_HEADER_P, [_c_char_p]),
    "PULXLoadDatabaseCTS_CSE": (ECG_HEADER_P, [_c_int, _c_int]),
    "PULXLoadWaveform": (_c_bool, [_c_int, _c_double, _c_double]),
    "PULXLoadWaveformRectanglePulse": (_c_bool, [_c_int, _c_double, _c_double]),
    "PULXLoadWaveformTrianglePulse": (_c_bool, [_c_int, _c_double, _c_double]),
    "PULXLoadWaveformCalibrationMode": (_c_bool, [_c_double, _c_double]),
    "PULXLoadWaveformAutoCalibrationMode": (_c_bool, []),
    "PULXLoadWaveformEx": (_c_bool, [_c_int, _c_double, ctypes.POINTER(ctypes.c_double)]),
    "PULXGetWaveformSignal": (_c_bool, [_c_int, _c_int, PREVIEW_CALLBACK]),
    "PULXEnableLoop": (None, [_c_bool]),
    "PULXEnableNoise": (None, [_c_bool]),
    "PULXOutputWaveform": (_c_bool, [_c_int, OUTPUT_SIGNAL_CALLBACK, DELAY_CALLBACK]),
    "PULXStopOutput": (None, []),
    "PULXIsOutputting": (_c_bool, []),
    "PULXCreateSynchronizationSignal": (_c_void_p, []),
    "PULXSetSynchronizationSignal": (None, [_c_void_p]),
    "PULXSynchronizationSignalSetEvent": (None, [_c_void_p]),
    "PULXSynchronizationSignalResetEvent": (None, [_c_void_p]),
}


def _candidates():
    explicit = os.environ.get("PULX_LIBRARY")
    if explicit:
        yield explicit
        return
    here = os.path.dirname(os.path.abspath(__file__))
    if sys.platform == "win32":
        bundled = "PULX20x64.dll"
    elif sys.platform == "darwin":
        bundled = "libpulx.dylib"
    else:
        bundled = "libpulx.so.1"
    if os.path.isfile(os.path.join(here, bundled)):
        yield os.path.join(here, bundled)
    found = ctypes.util.find_library("pulx")
    if found:
        yield found
    if sys.platform.startswith("linux"):
        yield "libpulx.so.1"
        multiarch = sysconfig.get_config_var("MULTIARCH")
        for folder in ("/usr/local/lib", "/usr/lib"):
            for place in ([os.path.join(folder, multiarch)] if multiarch else []) + [folder]:
                path = os.path.join(place, "libpulx.so.1")
                if os.path.exists(path):
                    yield path
    elif sys.platform == "darwin":
        for folder in ("/usr/local/lib", "/opt/homebrew/lib"):
            path = os.path.join(folder, "libpulx.dylib")
            if os.path.exists(path):
                yield path


def missing_functions(lib):
    """The exported functions of the interface that lib lacks."""
    return [name for name in PROTOTYPES if not hasattr(lib, name)]


def load_library():
    """Loads the library and declares its functions; OSError when it is not
    found (the message names every place looked at)."""
    tried = []
    for path in _candidates():
        try:
            lib = ctypes.CDLL(path)
        except OSError as error:
            tried.append("%s (%s)" % (path, error))
            continue
        for name, (restype, argtypes) in PROTOTYPES.items():
            try:
                function = getattr(lib, name)
            except AttributeError:
                continue  # an older library: calling it raises AttributeError
            function.restype = restype
            function.argtypes = argtypes
        return lib
    raise OSError("libpulx not found; set PULX_LIBRARY to its path. Tried: " + "; ".join(tried))
