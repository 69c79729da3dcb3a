/*
 * Builds the reference values that a measurement can be compared with, from the timing and samples
 * of the project's own models. AtlasReference and SinusReference each get a BEAT_TIMING and one
 * stretch of samples, copy the times from the first and search the second for R and S in twelve
 * leads. SineReference and AddedReference fill separate fields, so a record can carry a sine or an
 * offset whatever its Kind is. The Describe functions and SignalReferenceValue only read a
 * finished record.
 */
#include "reference.h"

#include "atlas/atlas.h"
#include "atlas/generator/models.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The twelve leads of a sample from the eight channels (I, II, V1..V6), as
// the device derives them.
std::array<double, 12> TwelveLeads(const double* segment, int count, int i)
{
    // Samples lie channel after channel, so sample i of channel c is at c * count + i. With I =
    // 1.0 and II = 1.5 the derived leads are III 0.5, aVR -1.25, aVL 0.25 and aVF 1.0.
    const double lead1 = segment[i];
    const double lead2 = segment[count + i];
    std::array<double, 12> leads = {lead1, lead2, lead2 - lead1, -(lead1 + lead2) / 2, lead1 - lead2 / 2,
                                    lead2 - lead1 / 2};
    // Channels 2 to 7 (V1..V6) go to places 6 to 11, behind the six limb leads.
    for (int c = 2; c < 8; ++c) {
        leads[size_t(c) + 4] = segment[size_t(c) * size_t(count) + size_t(i)];
    }
    return leads;
}

// R and S of each lead inside the QRS of a segment of count samples per
// channel (channel after channel) whose QRS starts at onset.
void MeasureComplex(const double* segment, int count, const atlasgen::BEAT_TIMING& timing,
                    RECORD_REFERENCE& reference)
{
    // Onset and duration are rounded and then used directly as sample numbers, which takes one
    // sample per millisecond.
    const int first = int(std::lround(timing.QrsOnset));
    const int length = int(std::lround(timing.QRS));
    for (size_t lead = 0; lead < 12; ++lead) {
        // Both extremes start at the baseline, so a lead that stays below 0 throughout the QRS
        // keeps high at 0 and gets no R; the same holds for S the other way round.
        double high = 0, low = 0;
        for (int k = 0; k <= length; ++k) {
            // The index wraps round the segment, because a QRS may cross its end: with count 1000,
            // index 1020 reads sample 20. Adding count before the second remainder also brings a
            // negative index into range, -5 becoming 995. A count of 0 would divide by zero.
            const double v = TwelveLeads(segment, count, ((first + k) % count + count) % count)[lead];
            high = std::max(high, v);
            low = std::min(low, v);
        }
        LEAD_REFERENCE& out = reference.Leads[lead];
        // Less than a microvolt is the baseline.
        out.HasR = high >= 0.001;
        out.R = out.HasR ? high : 0;
        out.HasS = low <= -0.001;
        out.S = out.HasS ? low : 0;
    }
}

void TakeTiming(const atlasgen::BEAT_TIMING& timing, RECORD_REFERENCE& reference)
{
    // RR is in milliseconds: 800 ms gives 75 beats per minute.
    reference.HeartRate = 60000.0 / timing.RR;
    reference.P = timing.P;
    reference.PR = timing.PR;
    reference.QRS = timing.QRS;
    reference.QT = timing.QT;
}

std::string Number(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

RECORD_REFERENCE AtlasReference(int record)
{
    RECORD_REFERENCE reference;
    // The tables below are indexed by record, so the range is checked first. The untouched result
    // has Kind REFERENCE_NONE and an empty name.
    if (record < 0 || record >= kAtlasRecordCount) {
        return reference;
    }
    reference.Name = g_Database_CTSCSE_Name[record];
    atlasgen::BEAT_TIMING timing;
    // The name has to be set by now, since the timing is looked up by it. A record that is not
    // synthetic, or whose timing is not found, keeps its name but has no values.
    if (g_Database_CTSCSE_Synthetic[record] == 0 || !atlasgen::SyntheticRecordTiming(reference.Name, timing)) {
        reference.Kind = REFERENCE_UNKNOWN;
        return reference;
    }
    reference.Kind = REFERENCE_MODEL;
    TakeTiming(timing, reference);
    MeasureComplex(g_Database_CTSCSE[record], g_Database_CTSCSE_SampleCount[record], timing, reference);
    return reference;
}

RECORD_REFERENCE SinusReference(double beatsPerMinute, double millivolts)
{
    RECORD_REFERENCE reference;
    atlasgen::BEAT_TIMING timing;
    const std::vector<double> samples = atlasgen::MakeSinusRhythm(beatsPerMinute, millivolts, timing);
    // Without samples there is nothing to measure; the caller gets REFERENCE_NONE, and timing is
    // not used.
    if (samples.empty()) {
        return reference;
    }
    reference.Kind = REFERENCE_MODEL;
    // The name is rebuilt from the numbers with fixed decimals: 75 and 1.5 give "ecg:75:1.50".
    reference.Name = "ecg:" + Number(beatsPerMinute, 0) + ":" + Number(millivolts, 2);
    TakeTiming(timing, reference);
    // The vector holds all channels, while MeasureComplex wants the samples of one.
    MeasureComplex(samples.data(), int(samples.size() / atlasgen::kChannels), timing, reference);
    return reference;
}

std::string DescribeReferenceTimes(const RECORD_REFERENCE& reference)
{
    if (reference.Kind == REFERENCE_NONE) {
        return std::string();
    }
    if (reference.Kind == REFERENCE_UNKNOWN) {
        return "unknown (licensed atlas)";
    }
    // A whole heart rate is printed without decimals, another with one: "75/min" but "72.5/min".
    return Number(reference.HeartRate, reference.HeartRate == std::floor(reference.HeartRate) ? 0 : 1) +
           "/min, P " + Number(reference.P, 0) + " ms, PR " + Number(reference.PR, 0) + " ms, QRS " +
           Number(reference.QRS, 0) + " ms, QT " + Number(reference.QT, 0) + " ms";
}

std::string DescribeLeadReference(const LEAD_REFERENCE& lead)
{
    return (lead.HasR ? Number(lead.R, 2) : std::string("-")) + "/" + (lead.HasS ? Number(lead.S, 2) : std::string("-"));
}

RECORD_REFERENCE SineReference(double frequency, double amplitude)
{
    // Kind stays REFERENCE_NONE, because a sine has no heart rate or waves; HasSine alone marks
    // its two values as valid.
    RECORD_REFERENCE reference;
    reference.HasSine = true;
    reference.Frequency = frequency;
    reference.Amplitude = amplitude;
    return reference;
}

void AddedReference(double offset, double mainsFrequency, double mainsAmplitude, RECORD_REFERENCE& reference)
{
    // Only these three fields are overwritten, so this can follow any of the functions that make a
    // record.
    reference.Offset = offset;
    reference.MainsFrequency = mainsFrequency;
    reference.MainsAmplitude = mainsAmplitude;
}

bool SignalReferenceValue(const RECORD_REFERENCE& reference, const std::string& name, double& value)
{
    // Each name is tied to the field it reads. Sine marks the names that mean something only for a
    // sine source; the others are answered for every record, with 0 when nothing was added.
    const struct {
        const char* Name;
        bool Sine;
        double RECORD_REFERENCE::*Field;
    } kValues[] = {
        {"amplitude", true, &RECORD_REFERENCE::Amplitude},
        {"frequency", true, &RECORD_REFERENCE::Frequency},
        {"dc_offset", false, &RECORD_REFERENCE::Offset},
        {"mains_amplitude", false, &RECORD_REFERENCE::MainsAmplitude},
        {"mains_frequency", false, &RECORD_REFERENCE::MainsFrequency},
    };
    for (const auto& entry : kValues) {
        if (name == entry.Name) {
            // value is left as it was on this path and for an unknown name, so a caller must look
            // at the result before using it.
            if (entry.Sine && !reference.HasSine) {
                return false;
            }
            value = reference.*entry.Field;
            return true;
        }
    }
    return false;
}

std::string DescribeSignalReference(const RECORD_REFERENCE& reference)
{
    std::string text;
    char part[128];
    if (reference.HasSine) {
        std::snprintf(part, sizeof part, "sine %g Hz, %g mV peak to peak", reference.Frequency, reference.Amplitude);
        text = part;
    }
    if (reference.Offset != 0) {
        std::snprintf(part, sizeof part, "offset %g mV", reference.Offset);
        text += (text.empty() ? "" : "; ") + std::string(part);
    }
    // The amplitude decides whether mains is mentioned: a mains frequency with amplitude 0 adds no
    // text.
    if (reference.MainsAmplitude != 0) {
        std::snprintf(part, sizeof part, "mains %g Hz, %g mV peak to peak", reference.MainsFrequency,
                      reference.MainsAmplitude);
        text += (text.empty() ? "" : "; ") + std::string(part);
    }
    return text;
}
