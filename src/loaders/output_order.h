// Samples the caller made, loaded as a fixed-order record (WT_CSE): eight
// signals in output order I, II, V1..V6, as the atlas records are loaded.
#pragma once

#include <pulx/pulx.h>

#include <cstddef>
#include <cstdint>

// Makes samples the current record: signal c's count values are
// samples[c * count .. c * count + count - 1] (mV), played at rate samples
// per second and repeated whole until the record holds at least fill
// samples (at least once); the noise is off and its buffer cleared. Returns
// the record's description (NewECGHeaderAllChannel, named name; the caller
// releases it with PULXFreeECGHeader), null when count or rate is 0, the
// length does not fit a description, or memory is short (the reason traced;
// nothing is left loaded then). Stops any output; takes g_CriticalSection.
ECG_HEADER* LoadOutputOrderSamples(const double* samples, size_t count, uint32_t rate, uint64_t fill,
                                   const char* name);
