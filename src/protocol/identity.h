// The device's identity, read when a device has been connected and kept until
// the next connection: the 64-byte hardware record, the DAC width and the
// serial texts, and the path of its DAC calibration file.
#pragma once

#include <cstdint>

extern unsigned char g_DeviceHWInfo[64]; // hardware record as last read; zeros without one
extern int g_bIsISPSupported;            // a valid 64-byte record was read
extern int g_nDACBit;                    // 1: 16-bit DACs, 0: 12-bit DACs
extern char g_strHWInfo[32];             // full serial text from the record
extern char g_strSerialNumber[32];       // short serial text, or the legacy serial
extern char g_szDACFilePath[256];        // the device's DAC calibration file; empty when none

// Fills g_szDACFilePath from the DAC-file pattern and g_strSerialNumber and
// returns it. Only letters, digits and '-' are accepted in the serial text
// (it comes from the device and goes into a path); anything else, or a path
// that does not fit, leaves it empty: there is then no calibration file.
const char* GetDACFilePath();
