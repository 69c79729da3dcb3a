// The result of the noise stress test (wfdb/nst.h) as the current record:
// the test writes a temporary WFDB record, which is loaded through the MIT
// loader (WT_MIT, signals on the leads their descriptions select) and then
// removed. The Linux and macOS builds carry it; the Windows build does not.
//
// The temporary record lives in a folder of its own, made private to the
// user (mkdtemp, mode 0700) under the system's temporary directory; its files
// are created exclusively, and the folder with everything in it is removed
// before the call returns, on every path. The loaded description keeps the
// (removed) signal file open until the caller releases it.
//
// Both forms stop output first, in every case, and hold g_CriticalSection for
// the whole call (the stress-test configuration is process-wide). Not under
// the API lock.
#pragma once

#include <pulx/pulx.h>

// Configures the stress test with one ECG record (its header path), one noise
// record and a ratio of snr dB (the noise list is emptied first), runs it and
// loads the result. Returns the record description, which the caller owns
// and releases with PULXFreeECGHeader, or null when the test fails (an input
// or noise record cannot be opened, the temporary record cannot be made),
// when the record does not load, or when its samples cannot be read; the
// current record is then as it was, except after a failed sample load
// (LoadMITDatabase's contract).
ECG_HEADER* LoadDatabaseNoiseTest(const char* signal, const char* noise, int snr);

// Runs the stress test as configured beforehand (WFDBNoiseTestExSetSignal,
// WFDBNoiseTestExResetNoise, WFDBNoiseTestExAddNoise) and loads the result;
// the configuration stays as it was. Null as above, also when nothing was
// configured.
ECG_HEADER* LoadDatabaseNoiseTest();
