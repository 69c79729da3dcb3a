// The scale of what plays.
#include "engine/play_scale.h"

#include <atomic>
#include <cmath>

#include "engine/frame_prep.h"
#include "engine/output.h"
#include "engine/play.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "platform/trace.h"
#include "protocol/stream.h"

// Keeps the gain, speed and additions that playback reads, and derives output rates from them.
// Both setters take the lock, stop output, test the request against the resulting clock rate and
// keep it only if it passes. They then turn the mains frequency into cycles per frame and per
// sample, so that the per-frame functions need just a multiplication and a sine. Rates are worked
// out on each call from the speed, the source's rate and its kind, while the two mains steps are
// stored and go stale unless recomputed.
double g_fPlayGain = 1.0;
double g_fPlaySpeed = 1.0;
double g_fSourceRate = 0.0;
double g_fPlayOffset = 0.0;
double g_fMainsAmplitude = 0.0;
double g_fMainsFrequency = 0.0;

namespace {

// The mains's cycles per raw frame and per sample of the signal frame, from
// its frequency and the rates the output plays at; set with the scale and
// the additions.
double g_fMainsCyclesPerFrame = 0.0;
double g_fMainsCyclesPerSample = 0.0;
std::atomic<uint64_t> g_nPlayClippedFrames{0};

bool IsPositiveFinite(double x)
{
    // NaN fails the comparison; infinity passes it and needs the second test.
    return x > 0.0 && std::isfinite(x);
}

double ScaledRate(double speed)
{
    return std::round(static_cast<double>(g_nSampleRate) * speed);
}

void SetMainsSteps()
{
    const double clock = PlayClockRate();
    const double rate = PlayRate();
    // The steps differ for WT_NORDAVIK: 50 Hz mains over 500 samples per second at speed 1 gives
    // 0.05 cycles a frame but 0.1 a sample. A zero rate gives step 0, not a division by zero.
    g_fMainsCyclesPerFrame = clock > 0.0 ? g_fMainsFrequency / clock : 0.0;
    g_fMainsCyclesPerSample = rate > 0.0 ? g_fMainsFrequency / rate : 0.0;
}

// A mains of frequency f has more than two frames a period at the rate the
// output plays.
bool MainsPlays(double f)
{
    // Without a loaded rate there is nothing to test against, so every frequency passes.
    return f == 0.0 || g_nSampleRate == 0 || f * 2.0 < PlayClockRate();
}

double MainsAt(uint64_t n, double cyclesPerStep)
{
    if (g_fMainsAmplitude == 0.0) {
        return 0.0;
    }
    double cycles = static_cast<double>(n) * cyclesPerStep;
    // Keeping the fraction holds the sine's argument within one turn however long the run: step
    // 0.05 at n = 25 gives 1.25, then 0.25, the positive peak of half the amplitude.
    cycles -= std::floor(cycles);
    return g_fMainsAmplitude / 2.0 * std::sin(kTwoPi * cycles);
}

} // namespace

bool SetPlayScale(double gain, double speed)
{
    CAutoCriticalSection lock(g_CriticalSection);
    // Comes before the checks, so a refused call ends the run too.
    StopOutput();
    if (!IsPositiveFinite(gain) || !IsPositiveFinite(speed)) {
        PULX_TRACE_ERROR("gain %g and speed %g must be positive finite numbers", gain, speed);
        return false;
    }
    const double rate = ScaledRate(speed);
    // WT_NORDAVIK keeps its clock; every other kind runs it at the scaled rate.
    const bool clocked = g_WaveformType != WT_NORDAVIK;
    if (g_nSampleRate != 0 &&
        (rate < 1.0 || (clocked && (rate < kLowestOutputRate || rate > kHighestOutputRate)))) {
        PULX_TRACE_ERROR("at speed %g the %u samples per second would play at %.0f, which the device's clock "
                         "cannot (%d to %.0f)",
                         speed, g_nSampleRate, rate, kLowestOutputRate, kHighestOutputRate);
        return false;
    }
    const double oldSpeed = g_fPlaySpeed;
    // MainsPlays reads the speed through PlayClockRate, so the new one must be in place for the
    // test. With 250 samples per second and 60 Hz mains, speed 0.4 gives 100 frames, under the 120
    // needed, and the old speed returns.
    g_fPlaySpeed = speed;
    if (!MainsPlays(g_fMainsFrequency)) {
        const double clock = PlayClockRate();
        g_fPlaySpeed = oldSpeed;
        PULX_TRACE_ERROR("at speed %g the output would play %g frames per second, two or fewer a period of the "
                         "%g Hz mains added",
                         speed, clock, g_fMainsFrequency);
        return false;
    }
    // Stored after the last refusal, so a failed call leaves the gain untouched.
    g_fPlayGain = gain;
    SetMainsSteps();
    return true;
}

bool SetPlayAdditions(double offset, double mainsFrequency, double mainsAmplitude)
{
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    if (!std::isfinite(offset) || !std::isfinite(mainsFrequency) || !std::isfinite(mainsAmplitude) ||
        mainsFrequency < 0.0 || mainsAmplitude < 0.0 || ((mainsFrequency == 0.0) != (mainsAmplitude == 0.0))) {
        PULX_TRACE_ERROR("an offset of %g mV and a mains of %g Hz and %g mV: the offset must be a finite number, the "
                         "mains's frequency and amplitude both positive finite numbers or both 0",
                         offset, mainsFrequency, mainsAmplitude);
        return false;
    }
    // The frequency is tested as an argument, so a refusal has nothing to restore.
    if (!MainsPlays(mainsFrequency)) {
        PULX_TRACE_ERROR("a mains of %g Hz needs more than two frames a period: the output plays %g frames per second",
                         mainsFrequency, PlayClockRate());
        return false;
    }
    g_fPlayOffset = offset;
    g_fMainsFrequency = mainsFrequency;
    g_fMainsAmplitude = mainsAmplitude;
    SetMainsSteps();
    return true;
}

double PlayAdditionAtFrame(uint64_t i)
{
    return g_fPlayOffset + MainsAt(i, g_fMainsCyclesPerFrame);
}

double PlayAdditionAtSample(uint64_t n)
{
    return g_fPlayOffset + MainsAt(n, g_fMainsCyclesPerSample);
}

uint64_t PlayClippedFrames()
{
    return g_nPlayClippedFrames.load(std::memory_order_relaxed);
}

// The separate load and store would lose counts if a second thread called this.
void CountClippedFrame()
{
    // The play thread alone counts.
    g_nPlayClippedFrames.store(g_nPlayClippedFrames.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void ResetPlayScale()
{
    g_fPlayGain = 1.0;
    g_fPlaySpeed = 1.0;
    g_fSourceRate = 0.0;
    g_fPlayOffset = 0.0;
    g_fMainsAmplitude = 0.0;
    g_fMainsFrequency = 0.0;
    g_fMainsCyclesPerFrame = 0.0;
    g_fMainsCyclesPerSample = 0.0;
}

uint32_t PlaySampleRate()
{
    if (g_fPlaySpeed == 1.0) {
        return g_nSampleRate;
    }
    return static_cast<uint32_t>(ScaledRate(g_fPlaySpeed));
}

uint32_t PlayFrameRate()
{
    return g_WaveformType == WT_NORDAVIK ? kNordavikClock : PlaySampleRate();
}

double PlayRate()
{
    if (g_fSourceRate > 0.0) {
        // At 257.5 Hz and speed 2 this is 515, where the whole rate would give 514.
        const double exact = g_fSourceRate * g_fPlaySpeed;
        if (DeviceClockExpresses(exact)) {
            return exact;
        }
    }
    return static_cast<double>(PlaySampleRate());
}

double PlayClockRate()
{
    return g_WaveformType == WT_NORDAVIK ? static_cast<double>(kNordavikClock) : PlayRate();
}
