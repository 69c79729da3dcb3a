/*
 * pulx.h - host interface of the PULX eight-channel ECG simulator library.
 *
 * The library finds and connects the simulator on its USB serial port, loads
 * a waveform (WFDB records, AHA, CSE and the maker's database files, the
 * built-in CTS/CSE atlas, periodic and calibration generators) and plays it on
 * the eight outputs I, II, V1 to V6, reporting the twelve standard lead values
 * of every played sample through a callback.
 *
 * Threads and locks. Any thread may call any function at any time: one
 * process-wide recursive lock (the API lock) serialises every function except
 * PULXGetVersion. Callbacks run on library threads:
 *   - the connection callback on the connection thread, without any lock; it
 *     must not call PULXFree or PULXConnect;
 *   - the output-signal callback on the dispatcher thread, without any lock
 *     (a call from it into the library waits for the API lock);
 *   - the delay callback on the receive thread (the device's own reports)
 *     or the output-signal thread (the library's), which PULXStopOutput and
 *     PULXFree wait for while they hold the API lock: it must not call into
 *     the library;
 *   - the preview callback on the caller's own thread, inside
 *     PULXGetWaveformSignal, with the API lock held (calls into the library
 *     from it do not block).
 *
 * Results: false, NULL or empty values on failure; no function reports an
 * error text. The library's trace says why a call failed: set the
 * environment variable PULX_DEBUG to error, info or debug (and optionally
 * PULX_DEBUG_FILE to a file) before the first call; see the user guide,
 * "Diagnostics". Physical values are millivolts, times milliseconds unless a
 * function says seconds.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef PULX_PULX_H
#define PULX_PULX_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#  if defined(PULX_BUILDING_LIBRARY)
#    define PULX_API __declspec(dllexport)
#  elif defined(PULX_STATIC)
     /* linked into the program itself (the test suite's static library) */
#    define PULX_API
#  else
#    define PULX_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define PULX_API __attribute__((visibility("default")))
#else
#  define PULX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Types                                                                    */
/* ------------------------------------------------------------------------ */

/** The eight analogue outputs, and LEAD_NONE for a signal that plays nowhere.
 *  Crosses the interface as a 32-bit integer. */
typedef enum ECG_Lead {
    LEAD_I = 0,
    LEAD_II = 1,
    LEAD_V1 = 2,
    LEAD_V2 = 3,
    LEAD_V3 = 4,
    LEAD_V4 = 5,
    LEAD_V5 = 6,
    LEAD_V6 = 7,
    LEAD_NONE = 8
} ECG_Lead;

#pragma pack(push, 4)

/** One signal of a record description: 20 bytes. */
typedef struct ECG_SIGNAL {
    char Description[16]; /**< signal description, NUL-terminated, at most 15 characters */
    ECG_Lead Lead;        /**< output on which the signal plays */
} ECG_SIGNAL;

/** Record description returned by every load function, in 4-byte packing.
 *  The block holds NumberOfSignals + 1 entries in Signal (the last one all
 *  zero); its size is 76 + 20 * NumberOfSignals bytes where long is 64-bit and
 *  64 + 20 * NumberOfSignals where long is 32-bit. The caller owns it and
 *  releases it with PULXFreeECGHeader. */
typedef struct ECG_HEADER {
    char RecordName[16];    /**< record name, NUL-terminated, at most 15 characters */
    long NumberOfSignals;   /**< number of meaningful Signal entries */
    long SamplingFrequency; /**< samples per second */
    long NumberOfSamples;   /**< samples per signal held by the library */
    uint64_t WFDBHeader;    /**< WFDB records: the library's parsed header (owned by this block); 0 otherwise */
    uint64_t Reserved;      /**< always 0 */
    ECG_SIGNAL Signal[1];   /**< NumberOfSignals + 1 entries */
} ECG_HEADER;

#pragma pack(pop)

/** Identity of the connected device, filled by PULXGetDeviceInformation. */
typedef struct MODEL_INFORMATION {
    char ModelName[16];    /**< "PULX 2.0" */
    char SerialNumber[16]; /**< NUL-terminated serial text, at most 15 characters */
} MODEL_INFORMATION;

/** Shape of the periodic generators (32-bit). */
typedef enum WAVEFORM_TYPE {
    WAVEFORM_SINE = 0,
    WAVEFORM_TRIANGLE = 1,
    WAVEFORM_SQUARE = 2
} WAVEFORM_TYPE;

/** Records of the built-in CTS/CSE atlas, 0 to 118 (32-bit). */
typedef enum CTSCSE_Database {
    CTSCSE_DB_ANE20000 = 0, CTSCSE_DB_ANE20001, CTSCSE_DB_ANE20002,
    CTSCSE_DB_CAL05000, CTSCSE_DB_CAL10000, CTSCSE_DB_CAL15000, CTSCSE_DB_CAL20000,
    CTSCSE_DB_CAL20002, CTSCSE_DB_CAL20100, CTSCSE_DB_CAL20110, CTSCSE_DB_CAL20160,
    CTSCSE_DB_CAL20200, CTSCSE_DB_CAL20210, CTSCSE_DB_CAL20260, CTSCSE_DB_CAL20500,
    CTSCSE_DB_CAL20502, CTSCSE_DB_CAL30000, CTSCSE_DB_CAL40000, CTSCSE_DB_CAL50000,
    CTSCSE_DB_MA1_001, CTSCSE_DB_MA1_002, CTSCSE_DB_MA1_003, CTSCSE_DB_MA1_004,
    CTSCSE_DB_MA1_005, CTSCSE_DB_MA1_007, CTSCSE_DB_MA1_008, CTSCSE_DB_MA1_009,
    CTSCSE_DB_MA1_011, CTSCSE_DB_MA1_012, CTSCSE_DB_MA1_013, CTSCSE_DB_MA1_014,
    CTSCSE_DB_MA1_015, CTSCSE_DB_MA1_016, CTSCSE_DB_MA1_017, CTSCSE_DB_MA1_019,
    CTSCSE_DB_MA1_021, CTSCSE_DB_MA1_022, CTSCSE_DB_MA1_024, CTSCSE_DB_MA1_025,
    CTSCSE_DB_MA1_026, CTSCSE_DB_MA1_027, CTSCSE_DB_MA1_028, CTSCSE_DB_MA1_029,
    CTSCSE_DB_MA1_030, CTSCSE_DB_MA1_031, CTSCSE_DB_MA1_032, CTSCSE_DB_MA1_033,
    CTSCSE_DB_MA1_034, CTSCSE_DB_MA1_035, CTSCSE_DB_MA1_036, CTSCSE_DB_MA1_037,
    CTSCSE_DB_MA1_038, CTSCSE_DB_MA1_039, CTSCSE_DB_MA1_040, CTSCSE_DB_MA1_041,
    CTSCSE_DB_MA1_042, CTSCSE_DB_MA1_043, CTSCSE_DB_MA1_044, CTSCSE_DB_MA1_046,
    CTSCSE_DB_MA1_047, CTSCSE_DB_MA1_048, CTSCSE_DB_MA1_049, CTSCSE_DB_MA1_051,
    CTSCSE_DB_MA1_053, CTSCSE_DB_MA1_055, CTSCSE_DB_MA1_058, CTSCSE_DB_MA1_059,
    CTSCSE_DB_MA1_060, CTSCSE_DB_MA1_061, CTSCSE_DB_MA1_062, CTSCSE_DB_MA1_063,
    CTSCSE_DB_MA1_064, CTSCSE_DB_MA1_065, CTSCSE_DB_MA1_066, CTSCSE_DB_MA1_068,
    CTSCSE_DB_MA1_069, CTSCSE_DB_MA1_071, CTSCSE_DB_MA1_072, CTSCSE_DB_MA1_073,
    CTSCSE_DB_MA1_074, CTSCSE_DB_MA1_075, CTSCSE_DB_MA1_076, CTSCSE_DB_MA1_077,
    CTSCSE_DB_MA1_078, CTSCSE_DB_MA1_079, CTSCSE_DB_MA1_080, CTSCSE_DB_MA1_081,
    CTSCSE_DB_MA1_082, CTSCSE_DB_MA1_083, CTSCSE_DB_MA1_084, CTSCSE_DB_MA1_085,
    CTSCSE_DB_MA1_086, CTSCSE_DB_MA1_087, CTSCSE_DB_MA1_088, CTSCSE_DB_MA1_090,
    CTSCSE_DB_MA1_091, CTSCSE_DB_MA1_095, CTSCSE_DB_MA1_096, CTSCSE_DB_MA1_097,
    CTSCSE_DB_MA1_098, CTSCSE_DB_MA1_099, CTSCSE_DB_MA1_101, CTSCSE_DB_MA1_102,
    CTSCSE_DB_MA1_103, CTSCSE_DB_MA1_104, CTSCSE_DB_MA1_105, CTSCSE_DB_MA1_106,
    CTSCSE_DB_MA1_107, CTSCSE_DB_MA1_108, CTSCSE_DB_MA1_110, CTSCSE_DB_MA1_112,
    CTSCSE_DB_MA1_113, CTSCSE_DB_MA1_114, CTSCSE_DB_MA1_115, CTSCSE_DB_MA1_116,
    CTSCSE_DB_MA1_118, CTSCSE_DB_MA1_123, CTSCSE_DB_MA1_124, CTSCSE_DB_MA1_125,
    CTSCSE_DB_COUNT /* 119 */
} CTSCSE_Database;

/** Noise signals of the built-in atlas, 0 to 13; CTSCSE_NOISE_NONE (14) for none. */
typedef enum CTSCSE_Noise {
    CTSCSE_NOISE_50HZ = 0,
    CTSCSE_NOISE_60HZ,
    CTSCSE_NOISE_BL,
    CTSCSE_NOISE_BL_HF,
    CTSCSE_NOISE_HF_05,
    CTSCSE_NOISE_HF_10,
    CTSCSE_NOISE_HF_15,
    CTSCSE_NOISE_HF_20,
    CTSCSE_NOISE_HF_25,
    CTSCSE_NOISE_HF_30,
    CTSCSE_NOISE_HF_35,
    CTSCSE_NOISE_HF_40,
    CTSCSE_NOISE_HF_45,
    CTSCSE_NOISE_HF_50,
    CTSCSE_NOISE_NONE = 14
} CTSCSE_Noise;

/** Connection callback: true once the device is ready, false when it was lost. */
typedef void (*PULX_CONNECTION_CALLBACK)(bool connected);

/** Output-signal callback: one report per played sample. fTime is the elapsed
 *  output time in seconds, fPosition the position in the record in seconds,
 *  fSignal the twelve lead values I, II, III, aVR, aVL, aVF, V1..V6 in mV
 *  (valid during the call only) as the device's outputs give them, the atlas
 *  noise included while it is on, bEnd true on the last report of a run.
 *  Reports follow the device: no sample is reported before the device has
 *  taken it, and while the device takes nothing the reports stand still. */
typedef void (*PULX_OUTPUT_SIGNAL_CALLBACK)(double fTime, double fPosition, double *fSignal, bool bEnd);

/** Delay callback: the device is behind, value in ms. Either the device's own
 *  report after an underrun (the length of the gap, once data comes again),
 *  or the library's while the device takes no data: the reports then stand at
 *  the last frame it has taken, and each time the device has fallen another
 *  500 ms behind the host's clock, value says how far behind it is in all. */
typedef void (*PULX_DELAY_CALLBACK)(int value);

/** Preview callback: time in seconds, the twelve lead values in mV, end flag. */
typedef void (*PULX_PREVIEW_CALLBACK)(double time, double *values, bool end);

/** Opaque handle of an external synchronisation signal. */
typedef void *PULX_SYNC_SIGNAL;

/* ------------------------------------------------------------------------ */
/* Connection                                                               */
/* ------------------------------------------------------------------------ */

/** Starts the connection manager, which searches every port about once a
 *  second, connects the simulator and keeps it connected. Returns at once:
 *  true when the connection thread runs (newly or already started). cb (may be
 *  NULL) is called with true when the device is ready and with false when it
 *  is lost; a second call only replaces the callback. */
PULX_API bool PULXInit(PULX_CONNECTION_CALLBACK cb);

/** Starts the connection manager on one port (-1: any) and waits up to
 *  timeoutMs for the device. true once connected; on time-out the manager is
 *  freed again and the result is false. Replaces any PULXInit callback. The
 *  API lock is not held while it waits. */
PULX_API bool PULXConnect(int port, unsigned int timeoutMs);

/** Stops output, sends the close command to the device and ends the
 *  connection manager; the port is closed when it returns. The connection
 *  callback is not told. Returns at once when nothing was started. */
PULX_API void PULXFree(void);

/* ------------------------------------------------------------------------ */
/* Identity and version                                                     */
/* ------------------------------------------------------------------------ */

/** The serial text of the last device connected, in a library buffer that
 *  stays valid until the next call: the hardware serial (for example
 *  "NA1605042"), or "NP" followed by the legacy serial of a device without a
 *  hardware record; "NP" before any connection. */
PULX_API const char *PULXGetSerialNumber(void);

/** Fills info with the model name ("PULX 2.0") and the serial text without
 *  asking the device; true (also without a device), false for a NULL info. */
PULX_API bool PULXGetDeviceInformation(MODEL_INFORMATION *info);

/** The library version packed as 0xAABBCCDD: 0x01000702 for 1.0.7.2. Takes no
 *  lock. */
PULX_API int PULXGetVersion(void);

/* ------------------------------------------------------------------------ */
/* Record description                                                       */
/* ------------------------------------------------------------------------ */

/** Takes the Lead of every entry of header (a header returned by
 *  PULXLoadMITHeader, edited by the caller) as the new lead mapping of the
 *  current WFDB record; applies at once, also during output. */
PULX_API void PULXUpdateECGHeaderMappingLead(ECG_HEADER *header);

/** Releases a header returned by a load function, with the WFDB header it
 *  owns. NULL is ignored. */
PULX_API void PULXFreeECGHeader(ECG_HEADER *header);

/* ------------------------------------------------------------------------ */
/* Loading                                                                  */
/* ------------------------------------------------------------------------ */

/** Reads a WFDB header file (path of the .hea file), opens its signal file and
 *  maps each signal's description to an output. Returns the record
 *  description (caller owns it) or NULL. Stops any output first. */
PULX_API ECG_HEADER *PULXLoadMITHeader(const char *path);

/** Makes the samples of the record described by header (from
 *  PULXLoadMITHeader, not yet freed) the ones that play and preview, in
 *  millivolts. The record last read by PULXLoadMITHeader plays from its
 *  files, read on demand, so a record of any length loads at once and in a
 *  few megabytes; its files must stay in place while it is loaded. false on
 *  a NULL header or when the memory or thread it needs cannot be had (the
 *  reason is in the diagnostics trace). */
PULX_API bool PULXLoadMITDatabase(ECG_HEADER *header);

/** Loads an AHA database file (text or packed binary). Record description or
 *  NULL. */
PULX_API ECG_HEADER *PULXLoadDatabaseAHA(const char *path);

/** Loads a CSE database file (DCD or text). Record description or NULL. */
PULX_API ECG_HEADER *PULXLoadDatabaseCSE(const char *path);

/** Loads a file of the maker's database format. Record description or NULL. */
PULX_API ECG_HEADER *PULXLoadDatabaseNordavik(const char *path);

/** Loads a record of the built-in atlas (played ten times over), with one of
 *  its noise signals or CTSCSE_NOISE_NONE. Record description or NULL for
 *  values out of range. */
PULX_API ECG_HEADER *PULXLoadDatabaseCTS_CSE(CTSCSE_Database record, CTSCSE_Noise noise);

/* ------------------------------------------------------------------------ */
/* Generators. Frequencies are rounded to 0.01 Hz and limited to 0..100 Hz;  */
/* amplitudes (peak to peak, mV) are limited to -10..+10. Each stops any     */
/* output first; true on success.                                           */
/* ------------------------------------------------------------------------ */

/** A periodic sine, triangle or square wave of the same amplitude on all
 *  eight outputs. false for an unknown shape. */
PULX_API bool PULXLoadWaveform(WAVEFORM_TYPE shape, double frequency, double amplitude);

/** A rectangle pulse of pulseWidth ms, repeated at frequency. */
PULX_API bool PULXLoadWaveformRectanglePulse(int pulseWidth, double frequency, double amplitude);

/** A triangle pulse of pulseWidth ms, repeated at frequency. */
PULX_API bool PULXLoadWaveformTrianglePulse(int pulseWidth, double frequency, double amplitude);

/** A calibration square wave between 0 and amplitude. */
PULX_API bool PULXLoadWaveformCalibrationMode(double frequency, double amplitude);

/** The automatic calibration staircase: nine 5-second levels. */
PULX_API bool PULXLoadWaveformAutoCalibrationMode(void);

/** Like PULXLoadWaveform with one amplitude per output (eight values, order I,
 *  II, V1..V6); the limited values are written back into amplitudes. */
PULX_API bool PULXLoadWaveformEx(WAVEFORM_TYPE shape, double frequency, double *amplitudes);

/* ------------------------------------------------------------------------ */
/* Output                                                                   */
/* ------------------------------------------------------------------------ */

/** Computes the twelve lead values of the loaded waveform from startSecond
 *  for seconds seconds and calls cb for each sample on the caller's thread,
 *  the last call with end set. No device needed. false when nothing can be
 *  previewed. With the atlas noise on, each sample carries the noise that a
 *  run started now at startSecond would play with it. A value is NaN where a
 *  WFDB record has no sample (a sample stored as its format's invalid value,
 *  a gap of a multi-segment record): a gap, which plays as 0 mV. */
PULX_API bool PULXGetWaveformSignal(int startSecond, int seconds, PULX_PREVIEW_CALLBACK cb);

/** Plays the record endlessly (true) or once (false); applies at once. */
PULX_API void PULXEnableLoop(bool enable);

/** Adds the atlas noise signal to atlas and CSE records during output; the
 *  reports and the preview carry it as the device plays it. */
PULX_API void PULXEnableNoise(bool enable);

/** Starts playing the loaded waveform from startSecond on the connected
 *  device. onSignal (may be NULL) receives one report per sample on the
 *  dispatcher thread; onDelay (may be NULL) the delay reports (see
 *  PULX_DELAY_CALLBACK). false without a device or a playable waveform.
 *  A run ends at the record's end (not when looping), on PULXStopOutput or a
 *  new load, when the device goes away, or when the device has taken no data
 *  for 2 s after it has played all it was given (a stall): the run then ends
 *  by itself with the final report. A host learns that a run ended early
 *  because its final report (bEnd) comes before the record's end although
 *  the host did not stop it: after delay reports the device stopped taking
 *  data, without them it went away. */
PULX_API bool PULXOutputWaveform(int startSecond, PULX_OUTPUT_SIGNAL_CALLBACK onSignal,
                                 PULX_DELAY_CALLBACK onDelay);

/** Stops output and waits for the run's threads; the final report carries
 *  the end flag. */
PULX_API void PULXStopOutput(void);

/** true while a run reports samples. Answers at once, also while another
 *  thread (or the report callback) stops or starts output. */
PULX_API bool PULXIsOutputting(void);

/** Creates a new, non-signalled external synchronisation signal. The library
 *  never frees it. */
PULX_API PULX_SYNC_SIGNAL PULXCreateSynchronizationSignal(void);

/** Installs signal (NULL removes it): output then waits until it is set. */
PULX_API void PULXSetSynchronizationSignal(PULX_SYNC_SIGNAL signal);

/** Sets the installed synchronisation signal (the argument is not used). */
PULX_API void PULXSynchronizationSignalSetEvent(PULX_SYNC_SIGNAL signal);

/** Resets the given synchronisation signal. */
PULX_API void PULXSynchronizationSignalResetEvent(PULX_SYNC_SIGNAL signal);

/* ------------------------------------------------------------------------ */
/* Layout checks                                                            */
/* ------------------------------------------------------------------------ */

#if defined(__cplusplus)
#  define PULX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define PULX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__STDC_VERSION__) && __STDC_VERSION__ < 201112L && !defined(__cplusplus)
/* C99 lacks _Static_assert; GCC and Clang accept it as an extension, but
 * -pedantic warns, so use the negative-array idiom instead. */
#  undef PULX_STATIC_ASSERT
#  define PULX_SA_CAT2(a, b) a##b
#  define PULX_SA_CAT(a, b) PULX_SA_CAT2(a, b)
#  define PULX_STATIC_ASSERT(cond, msg) \
    typedef char PULX_SA_CAT(pulx_static_assert_, __LINE__)[(cond) ? 1 : -1]
#endif

PULX_STATIC_ASSERT(sizeof(ECG_Lead) == 4, "ECG_Lead is 32-bit");
PULX_STATIC_ASSERT(sizeof(WAVEFORM_TYPE) == 4, "WAVEFORM_TYPE is 32-bit");
PULX_STATIC_ASSERT(sizeof(CTSCSE_Database) == 4, "CTSCSE_Database is 32-bit");
PULX_STATIC_ASSERT(sizeof(CTSCSE_Noise) == 4, "CTSCSE_Noise is 32-bit");
PULX_STATIC_ASSERT(sizeof(ECG_SIGNAL) == 20, "ECG_SIGNAL is 20 bytes");
PULX_STATIC_ASSERT(offsetof(ECG_SIGNAL, Lead) == 16, "ECG_SIGNAL.Lead");
PULX_STATIC_ASSERT(sizeof(MODEL_INFORMATION) == 32, "MODEL_INFORMATION is 32 bytes");
PULX_STATIC_ASSERT(offsetof(MODEL_INFORMATION, SerialNumber) == 16, "MODEL_INFORMATION.SerialNumber");
PULX_STATIC_ASSERT(offsetof(ECG_HEADER, RecordName) == 0, "ECG_HEADER.RecordName");
PULX_STATIC_ASSERT(offsetof(ECG_HEADER, NumberOfSignals) == 16, "ECG_HEADER.NumberOfSignals");
PULX_STATIC_ASSERT(offsetof(ECG_HEADER, SamplingFrequency) == 16 + sizeof(long), "ECG_HEADER.SamplingFrequency");
PULX_STATIC_ASSERT(offsetof(ECG_HEADER, NumberOfSamples) == 16 + 2 * sizeof(long), "ECG_HEADER.NumberOfSamples");
PULX_STATIC_ASSERT(offsetof(ECG_HEADER, WFDBHeader) == 16 + 3 * sizeof(long), "ECG_HEADER.WFDBHeader");
PULX_STATIC_ASSERT(offsetof(ECG_HEADER, Reserved) == 24 + 3 * sizeof(long), "ECG_HEADER.Reserved");
PULX_STATIC_ASSERT(offsetof(ECG_HEADER, Signal) == 32 + 3 * sizeof(long), "ECG_HEADER.Signal");
PULX_STATIC_ASSERT(sizeof(ECG_HEADER) == 52 + 3 * sizeof(long), "ECG_HEADER with one entry");
PULX_STATIC_ASSERT(sizeof(long) != 8 || sizeof(ECG_HEADER) + 20 * 2 == 116, "CalcECGHeaderSize(2) is 116 with 64-bit long");
PULX_STATIC_ASSERT(sizeof(long) != 4 || sizeof(ECG_HEADER) + 20 * 2 == 104, "CalcECGHeaderSize(2) is 104 with 32-bit long");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PULX_PULX_H */
