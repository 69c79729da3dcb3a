// DAC codes: a value in millivolts becomes the code of one of the simulator's
// eight DACs (12- or 16-bit, g_nDACBit of protocol/identity.h), corrected on
// 12-bit devices by the device's DAC calibration file.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kDACChannelCount = 8;
constexpr int kDACCodeCount = 4096; // 12-bit codes, one calibration line each

// Calibration table: g_DACError[channel][code] is the measured output of that
// code on that channel, in code units (ideal: the code itself). Static, starts
// at zeros and is never cleared: a file that covers fewer lines leaves the
// other entries as they were.
extern double g_DACError[kDACChannelCount][kDACCodeCount];
// The table has been loaded and corrections apply.
extern int g_bDACAvailable;

// mV limited to [-range, +range]; NaN gives 0.
inline double ClampToRange(double mV, double range)
{
    // Written without branches: eight of these run per output frame.
    double v = mV > range ? range : mV;
    v = v < -range ? -range : v;
    return v == v ? v : 0.0;
}

// mV limited to [-g_fVoltageRange, +g_fVoltageRange]; NaN gives 0.
double AdjustVoltage(double mV);

// What the conversion of one output frame depends on, read once per frame:
// the range, the noise sample of the frame, the DAC width and the table.
struct DAC_FRAME {
    double Range;
    double Noise;                                     // mV added to every value of the frame
    const double (*Correction)[kDACCodeCount];        // g_DACError when it applies, else null
    bool Wide;                                        // 16-bit DACs
};

// The conversion settings of the current frame (noise sample g_nNoiseCurrent).
DAC_FRAME CurrentDACFrame();

// The noise is on and the source is WT_CSE, the only kind that carries it.
bool NoiseApplies();

// The noise in microvolts that a frame at noise position index carries:
// g_NoiseData[index] (times the play gain, engine/play_scale.h) while the
// noise is on and the source is WT_CSE; 0 otherwise and for an index beyond
// the buffer. No lock.
int32_t NoiseMicrovoltsAt(uint64_t index);

// The code of mV on channel 0..7 with the settings of frame (see DAC).
inline int DACCode(const DAC_FRAME& frame, double mV, int channel)
{
    double u = ClampToRange(mV + frame.Noise, frame.Range) / frame.Range;
    if (frame.Wide) {
        double wide = u * 32000.0 + 32768.0; // 768..64768 for u in [-1, 1]
        if (!(wide > 0.0)) {
            return 0;
        }
        return wide >= 65535.0 ? 65535 : static_cast<int>(wide);
    }
    double f = u * 2000.0 + 2048.0;
    int code = static_cast<int>(f);
    if (frame.Correction == nullptr || static_cast<unsigned>(channel) >= kDACChannelCount ||
        static_cast<unsigned>(code) >= kDACCodeCount) {
        return code;
    }
    // A corrected code outside 0..4095 would lose its high bits on the wire
    // (-1 becoming 4095, a full-scale spike): hold it at the end of the range.
    double corrected = 2.0 * f - frame.Correction[channel][code];
    if (!(corrected > 0.0)) {
        return 0;
    }
    if (corrected >= 4095.0) {
        return 4095;
    }
    return static_cast<int>(corrected);
}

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
