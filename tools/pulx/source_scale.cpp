// --gain and --speed of pulx play: the scale the library plays the loaded
// source at.
#include "source.h"

#include "interface/toolkit.h"
#include "library_failure.h"

bool CLoadedSource::Rescale(double gain, double speed, std::string& error)
{
    if (ToolkitScalePlay(gain, speed)) {
        return true;
    }
    error = "--speed: '" + m_Name + "' cannot be played so: " + LibraryFailure("the library refused the scale");
    return false;
}
