// What is added to a played source (pulx play --dc-offset and --mains, a
// plan's dc_offset and mains, the panel's Play), apart from the source's
// loading so that the report writers (the plotting module among them) can
// hold it. Threads: no state is kept; any thread.
#pragma once

#include <string>

// What pulx play --dc-offset and --mains (and a plan's dc_offset and mains,
// the panel's Play) add to a source: mV at the output, after the gain, on the
// outputs I, II and V1..V6 (III, aVR, aVL and aVF follow from them as an ECG
// derives them); the mains a sine of MainsAmplitude mV peak to peak, as the
// sine generator's amplitude.
struct PLAY_ADDITIONS {
    double Offset = 0;          // mV
    double MainsFrequency = 0;  // Hz; 0: no mains
    double MainsAmplitude = 0;  // mV peak to peak
    bool Any() const { return Offset != 0 || MainsAmplitude != 0; }
};

// The largest offset and mains amplitude taken (mV): twice the outputs' range.
constexpr double kMaxPlayOffset = 10.0;
constexpr double kMaxMainsAmplitude = 10.0;

// "50:0.1" (HZ:MV) into the mains of additions; false with the reason.
bool ParseMains(const std::string& text, PLAY_ADDITIONS& additions, std::string& error);

// Whether the offset and the mains are within what the tool takes: an offset
// of -10 to 10 mV, a mains of a positive frequency and an amplitude above 0
// and at most 10 mV; false with the reason. Whether the device can play the
// mains at the source's rate is known once it has loaded (AddToPlay).
bool CheckPlayAdditions(const PLAY_ADDITIONS& additions, std::string& error);

// "offset 0.5 mV, mains 50 Hz 0.1 mV": empty when nothing is added.
std::string DescribePlayAdditions(const PLAY_ADDITIONS& additions);
