// --gain and --speed of pulx play: the scale the library plays the loaded
// source at; --dc-offset and --mains: what it adds to it.
#include "source.h"

#include "interface/toolkit.h"
#include "library_failure.h"
#include "tool_util.h"

#include <cmath>
#include <cstdio>

bool CLoadedSource::Rescale(double gain, double speed, std::string& error)
{
    if (ToolkitScalePlay(gain, speed)) {
        return true;
    }
    error = "--speed: '" + m_Name + "' cannot be played so: " + LibraryFailure("the library refused the scale");
    return false;
}

// Rounding to whole frames makes the real speed differ slightly from the one asked for: at 250
// samples per second and speed 0.25, 62.5 rounds to 63 and OutputSpeed is 0.252. A start at 10 s
// then falls at about 39.68 s of output, so StartSecond is 39 and Exact is false.
CLoadedSource::PLAY_TIMING CLoadedSource::PlayTiming(double speed, double start) const
{
    PLAY_TIMING timing;
    const double playedRate = std::round(SampleRate() * speed);
    // Generators have a sample rate of 0, so the asked speed is used as it is and nothing is
    // divided by zero.
    timing.OutputSpeed = playedRate > 0 ? playedRate / SampleRate() : speed;
    const double outputStart = start / timing.OutputSpeed;
    // The 1e-9 keeps a quotient that lands a hair under a whole second, such as 2.9999999999, from
    // dropping to the second before.
    timing.StartSecond = int(std::floor(outputStart + 1e-9));
    timing.Exact = std::fabs(double(timing.StartSecond) - outputStart) <= 1e-9;
    return timing;
}

bool CheckPlayScale(double speed, double gain, std::string& error)
{
    // Both values are in paper units, not the factors Rescale takes: 6.25 to 100 mm/s is 0.25 to 4
    // times the standard speed. NaN fails these comparisons and is refused.
    if (speed >= kMinPlaySpeed && speed <= kMaxPlaySpeed && gain > 0 && gain <= kMaxPlayGain) {
        return true;
    }
    error = "the speed must be 6.25 to 100 mm/s and the gain above 0 and at most " + std::to_string(int(kMaxPlayGain)) +
            " mm/mV";
    return false;
}

// Splits at the first colon and writes to additions only once both numbers have parsed. Ranges are
// left to CheckPlayAdditions.
bool ParseMains(const std::string& text, PLAY_ADDITIONS& additions, std::string& error)
{
    const size_t colon = text.find(':');
    double frequency = 0, amplitude = 0;
    if (colon == std::string::npos || !ParseReal(text.substr(0, colon), frequency) ||
        !ParseReal(text.substr(colon + 1), amplitude)) {
        error = "the mains '" + text + "' must be HZ:MV, a frequency and an amplitude peak to peak (\"50:0.1\")";
        return false;
    }
    additions.MainsFrequency = frequency;
    additions.MainsAmplitude = amplitude;
    return true;
}

bool CheckPlayAdditions(const PLAY_ADDITIONS& additions, std::string& error)
{
    // Negated so that a NaN offset is refused too.
    if (!(std::fabs(additions.Offset) <= kMaxPlayOffset)) {
        error = "the DC offset must be -10 to 10 mV";
        return false;
    }
    // Both zero means no mains; a single zero, as in "50:0", is an error below.
    if (additions.MainsFrequency == 0 && additions.MainsAmplitude == 0) {
        return true;
    }
    if (!(additions.MainsFrequency > 0) || !(additions.MainsAmplitude > 0) ||
        additions.MainsAmplitude > kMaxMainsAmplitude) {
        error = "the mains needs a frequency above 0 Hz and an amplitude above 0 and at most 10 mV";
        return false;
    }
    return true;
}

// Gives "offset 0.5 mV, mains 50 Hz 0.1 mV", either part alone, or an empty text when nothing is
// added.
std::string DescribePlayAdditions(const PLAY_ADDITIONS& additions)
{
    std::string text;
    char part[96];
    if (additions.Offset != 0) {
        std::snprintf(part, sizeof part, "offset %g mV", additions.Offset);
        text = part;
    }
    if (additions.MainsAmplitude != 0) {
        std::snprintf(part, sizeof part, "mains %g Hz %g mV", additions.MainsFrequency, additions.MainsAmplitude);
        text += (text.empty() ? "" : ", ") + std::string(part);
    }
    return text;
}

bool CLoadedSource::AddToPlay(const PLAY_ADDITIONS& additions, std::string& error)
{
    if (ToolkitAddToPlay(additions.Offset, additions.MainsFrequency, additions.MainsAmplitude)) {
        return true;
    }
    error = "'" + m_Name + "' cannot be played with " + DescribePlayAdditions(additions) + ": " +
            LibraryFailure("the library refused what is added");
    return false;
}
