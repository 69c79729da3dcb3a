// DAC codes: a value in millivolts becomes the code of one of the simulator's
// eight DACs (12- or 16-bit, g_nDACBit of protocol/identity.h), corrected on
// 12-bit devices by the device's DAC calibration file.
#pragma once

#include <cstddef>

constexpr int kDACChannelCount = 8;
constexpr int kDACCodeCount = 4096; // 12-bit codes, one calibration line each

// Calibration table: g_DACError[channel][code] is the measured output of that
// code on that channel, in code units (ideal: the code itself). Static, starts
// at zeros and is never cleared: a file that covers fewer lines leaves the
// other entries as they were.
extern double g_DACError[kDACChannelCount][kDACCodeCount];
// The table has been loaded and corrections apply.
extern int g_bDACAvailable;

// mV limited to [-g_fVoltageRange, +g_fVoltageRange]; NaN gives 0.
double AdjustVoltage(double mV);

// The DAC code of mV on channel 0..7. Adds the noise sample for WT_CSE when
// noise is on, clamps to the range; 16-bit DACs: trunc(u * 32000 + 32768);
// 12-bit: trunc(u * 2000 + 2048), corrected by the table when it is loaded
// (not for WT_AHA) and then limited to 0..4095. Runs on the play thread, no
// lock, no allocation.
int DAC(double mV, int channel);

// Sets g_fVoltageRange under g_CriticalSection; a value that is not a
// positive finite number is ignored.
void SetOutputVoltageRange(double mV);

// Parses calibration-file text (size bytes; need not end in NUL) into table,
// like a line reader with a 256-byte buffer: one line per code in code order,
// lines longer than 255 characters continue as the next line, every line read
// counts (an empty one stores 0.0 for channel 0). Values are split at runs of
// ',' and ' ' and read as decimal numbers with '.' whatever the locale; text
// that is not a number, and a number that is not finite, store 0.0. Lines
// after the 4096th and values after the eighth on a line are ignored. Returns
// the number of lines read.
size_t ParseDACFile(const char* data, size_t size, double table[kDACChannelCount][kDACCodeCount]);

// Loads the connected device's calibration file (GetDACFilePath) into
// g_DACError and sets g_bDACAvailable; a 16-bit device, no serial or a file
// that cannot be opened leave g_bDACAvailable false. Called by the connection
// thread after each connection, while no output runs.
void LoadDACFile();

// g_bDACAvailable.
bool IsDACFileLoaded();
