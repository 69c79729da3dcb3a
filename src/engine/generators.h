// Waveform generators. Each one is a load: it takes g_CriticalSection, stops
// any output, replaces the current source (kind, rate, count, buffers,
// parameters) and returns true on success, false when the buffers cannot be
// allocated. The periodic shapes store parameters only; their samples are
// computed when needed (CalculatePeriodicalVoltage). The exported wrappers
// check frequency and amplitudes first (ValidateFrequency, ValidateAmplitude).
#pragma once

#include <pulx/pulx.h>

// Sine, triangle or square (shape: a WAVEFORM_TYPE value, 0..2) of frequency
// f Hz and amplitude A mV peak to peak on all eight outputs: 1000 samples per
// second, eight scratch buffers of two samples. Another shape: false, only the
// output stopped. The shape is taken as a plain integer: hosts may pass any.
bool LoadWaveform(int shape, double f, double A);

// As LoadWaveform with one amplitude per buffer index (I, II, V1..V6).
// Another shape: refused like LoadWaveform. A null array: false.
bool LoadWaveformEx(int shape, double f, const double A[8]);

// Rectangle pulse of w ms, +A/2 during the pulse and -A/2 between pulses.
bool LoadWaveformRectanglePulse(int w, double f, double A);

// Triangle pulse of w ms, rising from -A/2 to +A/2 at w/2 and back.
bool LoadWaveformTrianglePulse(int w, double f, double A);

// Calibration square wave at 360 Hz, 10 s: 0 mV in the first half of each
// period, A in the second, all eight buffers equal (WT_DIRECT). f of 0 (no
// period) gives 0 mV throughout.
bool LoadWaveformCalibrationMode(double f, double A);

// Staircase of nine 5-second levels 0, 0.2, 1, 2, 5, -0.2, -1, -2, -5 mV at
// 1000 Hz, all eight buffers equal (WT_DIRECT).
bool LoadWaveformAutoCalibrationMode();

// V mV for one second at 1000 Hz on all eight buffers (WT_DIRECT).
bool LoadWaveformFixedVoltage(double V);
