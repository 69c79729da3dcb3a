// The built-in CTS/CSE atlas as the current record: one of its 119 eight-lead
// records (src/atlas/atlas.h) played ten times over, with one of its 14 noise
// signals added during output or none.
#pragma once

#include <pulx/pulx.h>

constexpr int kAtlasRepeat = 10; // the stored segment plays ten times over

// Takes g_CriticalSection, stops any output, and makes record the current
// record: WT_CSE at 1000 Hz, eight buffers of 10 x count samples (the stored
// segment of each lead ten times in a row). For noise 0..13 the noise buffer
// receives that signal and noise is switched on; for CTSCSE_NOISE_NONE the
// noise buffer is cleared and noise switched off. The noise read position is
// left where it is. Returns the caller's description
// (NewECGHeaderAllChannel(1000, 10 x count, record name)). Null when record
// is outside 0..118 or noise outside 0..14 (nothing but the stop has
// happened), or when the buffers cannot be allocated (the kind, rate and
// count are then the new record's with no buffers, and the noise state is as
// it was; neither output nor preview accept that state). Called under the API
// lock.
ECG_HEADER* LoadDatabaseCTS_CSE(int record, int noise);
