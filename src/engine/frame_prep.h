// Frame preparation: the loaded source (engine/record.h) turned into the eight
// DAC codes of one output frame, or the twelve standard leads in millivolts at
// one sample index, whatever kind of source is loaded.
//
// Raw frame: DAC channel 0 lead I (left arm), 1 lead II (left leg), 2..7 the
// chest electrodes V6..V1. A chest electrode carries its chest lead plus the
// central-terminal term W = (I + II) / 3, times a chest gain.
// Signal frame: I, II, III, aVR, aVL, aVF, V1..V6.
//
// Every value of a frame, whatever the kind, is multiplied by the play gain
// and has the play offset and mains added (engine/play_scale.h) before it is
// limited to the output range; the signal frame shows the same values. A
// raw frame with a value beyond the range is counted (PlayClippedFrames).
//
// None of these takes a lock or allocates. They never read a buffer that does
// not exist or a sample beyond what a buffer holds: a missing signal reads 0.
// A WFDB record played from its files gives its samples from the file
// record's window (engine/file_record.h) in constant time; only a sample
// outside the window (a seek, a preview elsewhere) waits for its chunk.
#pragma once

#include <cstdint>

constexpr double kCentralTerminal = 0.33333333333;
constexpr double kChestGain = 0.592731022038923; // WFDB, fixed-order and maker's kinds
constexpr double kChestDivisor = 1.665;          // AHA and EDF kinds
constexpr double kTwoPi = 6.283185307179586;

// The raw frame at g_nSampleCurrent; all zeros past the end of a buffer kind
// (except WT_NORDAVIK, which loops in time) and for WT_NONE. Does not advance
// g_nSampleCurrent. Called once per frame on the play thread.
void PrepareRawData(int codes[8]);

// The signal frame at sample index n as the device plays it; zeros past the
// end of a buffer kind, and a gap of a WFDB record (a sample it does not
// have, NaN in its buffers) is 0 mV. Called on the output-signal thread,
// possibly at the same time as PrepareRawData: it writes nothing shared.
void PrepareSignalData(uint64_t n, double out[12]);

// As PrepareSignalData, for the preview: a gap stays NaN, and so do the
// limb leads derived from it. Caller's thread.
void PreviewSignalData(uint64_t n, double out[12]);

// Value in mV of sample n (at g_nSampleRate) of the current periodic waveform
// on buffer index channel (0..7); 0.0 for other kinds, channels out of range,
// and a frequency that is not a positive finite number (no period).
double CalculatePeriodicalVoltage(uint64_t n, int channel);

// Linear interpolation on a looping record: sample position / clock *
// g_nSampleRate of buffer, which holds count samples; the last interval's
// slope continues past the last sample. 0.0 when count is 0 or buffer null.
double DoCalculateVoltage(uint64_t position, double clock, uint64_t count, const double* buffer);

// Fills out[2..5] (III, aVR, aVL, aVF) from out[0] (I) and out[1] (II).
void DeriveLimbLeads(double out[12]);

// Adds the noise that the device plays with a frame (mV, NoiseMicrovoltsAt
// of engine/dac.h / 1000) to the signal frame of that frame's sample, on the
// leads as the device's outputs give them: every DAC channel carries the
// noise against the right arm, so leads I and II carry it whole, III none,
// aVR -noise, aVL and aVF noise / 2, and each chest lead the electrode's
// noise / kChestGain less the central terminal's 2 x noise x
// kCentralTerminal. Converted back to codes, the frame then gives the
// device's codes. Nothing for 0.
void AddPlayedNoise(double noise, double out[12]);
