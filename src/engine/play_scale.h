// The scale of what plays: a gain on every value and a speed on the output's
// clock, one setting for every kind of source (buffers, a WFDB record played
// from its files, the generators, the noise that plays with a record).
//
// Frame preparation multiplies every value by the gain before it is limited
// to the output range (engine/frame_prep.h), the noise too (engine/dac.h), so
// the reports show what played. The speed makes the device's clock run that
// many times the source's rate (WT_NORDAVIK, whose clock stays at 1000
// frames per second, steps through its samples that much faster): the
// samples are the same, they go out faster or slower, and the reports follow
// the output's time.
//
// Beside the scale, what is added to what plays: a DC offset and a mains
// interference (a sine of a frequency and a peak-to-peak amplitude), in mV at
// the output, after the gain, on the eight values a frame plays (I, II,
// V1..V6, as the source gives them) before they are limited to the output
// range. The ECG derived from the outputs stays consistent: III = II - I
// carries neither, aVR carries minus them, aVL and aVF half of them; a chest
// lead carries them whole. The mains runs on the output's time: sample n of
// the source carries A / 2 sin(2 pi frac(n f / rate)) with rate PlayRate()
// (the output clock's frames, PlayClockRate(), for the raw frames of
// WT_NORDAVIK), whatever the speed.
//
// The scale belongs to the loaded source: every load and generator starts
// at 1 and 1, nothing added (FreeECGDataBuffer). Written under
// g_CriticalSection while output is stopped; the run's threads read it
// without a lock.
#pragma once

#include <cstdint>

extern double g_fPlayGain;  // every value that plays, times this
extern double g_fPlaySpeed; // the output's clock, times this
// The source's own rate when it is not a whole number (a WFDB record of
// 257.5 Hz, g_nSampleRate being its whole part); 0 when g_nSampleRate is the
// rate. Set by the load, after FreeECGDataBuffer, which clears it.
extern double g_fSourceRate;
extern double g_fPlayOffset;    // mV added to every value that plays
extern double g_fMainsAmplitude; // mV peak to peak of the mains added; 0: none
extern double g_fMainsFrequency; // Hz at the output

// The device's clock runs at 92 to 100000 frames per second.
constexpr double kHighestOutputRate = 100000.0;

// Makes gain and speed the scale of the loaded source; stops any output.
// false, with the scale left as it was and the reason traced, when either is
// not a positive finite number or the scaled rate is one the device's clock
// cannot run at. Takes g_CriticalSection.
bool SetPlayScale(double gain, double speed);

// Back to 1 and 1, nothing added, and no fractional source rate. Caller
// holds g_CriticalSection, output is stopped.
void ResetPlayScale();

// Adds offset (mV) and a mains of mainsFrequency Hz and mainsAmplitude mV
// peak to peak (0 and 0: none) to what the loaded source plays; stops any
// output. false, with what was added left as it was and the reason traced,
// when a value is not finite, the amplitude or the frequency is negative, one
// of the two is 0 and the other not, or the mains has two samples a period or
// fewer at the rate the output plays (PlayClockRate()). SetPlayScale refuses
// a speed that would make it so. Takes g_CriticalSection.
bool SetPlayAdditions(double offset, double mainsFrequency, double mainsAmplitude);

// What is added to raw frame i (g_nSampleCurrent) and to the signal frame of
// sample n: the offset and the mains at that time. No lock.
double PlayAdditionAtFrame(uint64_t i);
double PlayAdditionAtSample(uint64_t n);

// Frames that frame preparation has made, since the library was loaded, in
// which a value to be played lay beyond the output range and was limited to
// it (the range, engine/dac.h). Counted on the play thread; any thread reads.
uint64_t PlayClippedFrames();
void CountClippedFrame();

// Samples of the source that play per second of output: g_nSampleRate times
// the speed, rounded; g_nSampleRate itself at speed 1.
uint32_t PlaySampleRate();

// Frames per second the device's clock runs at: kNordavikClock for
// WT_NORDAVIK, PlaySampleRate() for every other kind.
uint32_t PlayFrameRate();

// As PlaySampleRate, but a fractional source rate times the speed plays as
// it is (257.5) where the device's clock runs within kClockRateTolerance of
// it (protocol/stream.h DeviceClockExpresses); else the whole rate.
double PlayRate();

// As PlayFrameRate, with PlayRate() for the kinds that run the clock at
// their rate: what the output-start command sets the clock to.
double PlayClockRate();
