/*
 * Turns a source argument and a time window into per-lead sample vectors. The source is parsed and
 * loaded first, since its rate and length are needed to resolve the window; PreviewRecording then
 * renders that window, and its frames are split up by lead. The usage flag separates command line
 * mistakes from failures to load or preview.
 */
#include "played.h"

#include "preview.h"
#include "tool_util.h"

#include <algorithm>

bool LoadPlayedSignals(const SOURCE_ARGUMENT& argument, const std::string& startText, const std::string& secondsText,
                       double defaultSeconds, SOURCE_SPEC& wanted, LEAD_SIGNALS& signals, bool& usage,
                       std::string& error)
{
    usage = true;
    if (!ParseSourceArgument(argument, wanted, error)) {
        return false;
    }
    usage = false;
    CLoadedSource source;
    if (!source.Load(wanted, argument.Maps, error)) {
        return false;
    }
    double start = 0, seconds = 0;
    if (!TimeOptionSeconds("--start", startText, source.SampleRate(), source.Name(), start, error)) {
        usage = true;
        return false;
    }
    if (secondsText.empty()) {
        // A 10 s record started at 4 s gives 6 s; a start at or past the end gives 0, which is
        // refused below.
        seconds = source.Seconds() > 0 ? std::max(0.0, source.Seconds() - start) : defaultSeconds;
    } else if (!TimeOptionSeconds("--seconds", secondsText, source.SampleRate(), source.Name(), seconds, error)) {
        usage = true;
        return false;
    }
    if (start < 0 || !(seconds > 0)) {
        usage = true;
        error = start < 0 ? "--start must not be negative" : "--seconds must be more than 0";
        return false;
    }
    LEAD_RECORDING recording;
    if (!PreviewRecording(source, start, seconds, startText, recording, error)) {
        return false;
    }
    // Cleared only after everything that can fail, so a false return leaves the caller's signals
    // untouched.
    signals = LEAD_SIGNALS();
    signals.Name = recording.Name;
    signals.SampleRate = recording.SampleRate;
    for (int lead = 0; lead < kTwelveLeads; ++lead) {
        // A lead that was not recorded keeps its slot with an empty vector, so indexes still match
        // the lead numbers.
        if (recording.Sources[size_t(lead)] != LEAD_SOURCE_RECORDED) {
            continue;
        }
        std::vector<double>& values = signals.Leads[size_t(lead)];
        values.reserve(recording.Frames.size());
        for (const LEAD_FRAME& frame : recording.Frames) {
            values.push_back(frame[size_t(lead)]);
        }
        // III, aVR, aVL and aVF are the library's, from I and II.
        signals.Derived[size_t(lead)] = lead >= TL_III && lead <= TL_AVF;
    }
    return true;
}
