// --gain and --speed of pulx play: the scale the library plays the loaded
// source at.
#include "source.h"

#include "interface/toolkit.h"
#include "library_failure.h"

#include <cmath>

bool CLoadedSource::Rescale(double gain, double speed, std::string& error)
{
    if (ToolkitScalePlay(gain, speed)) {
        return true;
    }
    error = "--speed: '" + m_Name + "' cannot be played so: " + LibraryFailure("the library refused the scale");
    return false;
}

CLoadedSource::PLAY_TIMING CLoadedSource::PlayTiming(double speed, double start) const
{
    PLAY_TIMING timing;
    const double playedRate = std::round(SampleRate() * speed);
    timing.OutputSpeed = playedRate > 0 ? playedRate / SampleRate() : speed;
    const double outputStart = start / timing.OutputSpeed;
    timing.StartSecond = int(std::floor(outputStart + 1e-9));
    timing.Exact = std::fabs(double(timing.StartSecond) - outputStart) <= 1e-9;
    return timing;
}

bool CheckPlayScale(double speed, double gain, std::string& error)
{
    if (speed >= kMinPlaySpeed && speed <= kMaxPlaySpeed && gain > 0 && gain <= kMaxPlayGain) {
        return true;
    }
    error = "the speed must be 6.25 to 100 mm/s and the gain above 0 and at most " + std::to_string(int(kMaxPlayGain)) +
            " mm/mV";
    return false;
}
