// Operations of the library that no exported function offers, for the
// library's own tools (they link the static library). Each runs as an
// exported function does: under the API lock, after clearing the calling
// thread's last-failure reason (interface/api.h). Nothing outside src/ needs
// to take the engine's locks or write its state to reach them.
#pragma once

#include <pulx/pulx.h>

#include <cstddef>
#include <cstdint>

// An EDF file loaded as loaders/edf.h's LoadDatabaseEDF with WT_EDF8 does
// (converted into the repository folder once and reused). Not in the Windows
// DLL, which has no EDF loader.
ECG_HEADER* ToolkitLoadEDF(const char* path);

// Samples the tool made (signal c's count values at samples[c * count]),
// loaded as loaders/output_order.h's LoadOutputOrderSamples does.
ECG_HEADER* ToolkitLoadOutputOrder(const double* samples, size_t count, uint32_t rate, uint64_t fill,
                                   const char* name);

// The gain and speed that the loaded source plays at (engine/play_scale.h);
// false, with the reason recorded, when the device cannot play them.
bool ToolkitScalePlay(double gain, double speed);

// Adds a DC offset (mV) and a mains of mainsFrequency Hz and mainsAmplitude
// mV peak to peak (0 and 0: none) to every value the loaded source plays,
// after its gain (engine/play_scale.h); false, with the reason recorded, when
// the device cannot play them.
bool ToolkitAddToPlay(double offset, double mainsFrequency, double mainsAmplitude);
