// The signal preview: the twelve lead values of the loaded source, sample by
// sample, without a device.
#pragma once

#include <pulx/pulx.h>

// Calls cb(i / rate, values, false) for every sample i from startSecond * rate
// up to (startSecond + seconds) * rate (buffer kinds: at most g_nSampleCount),
// then cb(i / rate, twelve zeros, true). A lead value is NaN where the record
// has no sample (a gap: engine/frame_prep.h PreviewSignalData). With the atlas noise on, each sample
// carries the noise that a run started now at startSecond would play with it
// (engine/frame_prep.h AddPlayedNoise), from the noise position the last run
// left (g_nNoiseCurrent) on. false, without calling cb, when
// nothing playable is loaded, cb is null or startSecond is negative. Runs on
// the caller's thread under the API lock, also while output runs; cb may call
// into the library (after a load from it, samples past the new source's end
// read 0).
bool GetWaveformSignal(int startSecond, int seconds, PULX_PREVIEW_CALLBACK cb);
