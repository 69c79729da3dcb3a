// What the device played, turned back into voltages and leads, and written
// out as a WFDB record or a CSV file.
//
// The DAC channels carry the electrode potentials against the right arm:
// channel 0 the left arm (lead I), channel 1 the left leg (lead II), channels
// 2 to 7 the chest electrodes V6 down to V1. A chest electrode carries
// (V + (I + II) / 3) x 0.592731022038923, so the chest lead comes back as
// V = channel / 0.592731022038923 - (I + II) / 3.
#pragma once

#include <string>

#include "sim/sim_types.h"

constexpr double SIM_CHEST_GAIN = 0.592731022038923;

// Voltage in millivolts of one DAC code: 12-bit (code - 2048) / 2000 x range,
// 16-bit (code - 32768) / 32000 x range. 0 for another width.
double SimCodeToMillivolts(uint16_t code, int dacBits, double range);

// The eight DAC-channel voltages of a played frame, using its run's width and
// range. False (volts untouched) when the frame index or its run is out of
// range.
bool SimFrameMillivolts(const SIM_CAPTURE& capture, size_t frame, double volts[SIM_CHANNELS]);

// The leads I, II, V1, V2, V3, V4, V5, V6 (in that order) from the eight
// DAC-channel voltages.
void SimChannelsToLeads(const double volts[SIM_CHANNELS], double leads[SIM_CHANNELS]);

// Both steps for a played frame. False when the frame does not exist.
bool SimFrameLeads(const SIM_CAPTURE& capture, size_t frame, double leads[SIM_CHANNELS]);

// Writes the capture: basePath.hea and basePath.dat, a WFDB record of eight
// signals I, II, V1..V6 in format 16 at 1000 units per millivolt (values
// beyond +-32.767 mV are clipped), at the nominal rate of the first run (1000
// when nothing was played), a comment line in the header for each run, the
// record name the last path element of basePath; and basePath.csv, a header
// line, then one line per played frame: frame index, run, the eight codes
// c0..c7, the eight channel voltages ch0..ch7 in mV and the leads I, II,
// V1..V6 in mV. The three are written under temporary names and take their
// names only when all are complete: a capture that cannot be written whole
// leaves none of its files. False, with a reason in *error when error is not
// null, when a file cannot be written. Any thread; no locks.
bool SimWriteCapture(const SIM_CAPTURE& capture, const std::string& basePath, std::string* error);
