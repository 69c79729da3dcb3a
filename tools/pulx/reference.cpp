/*
 * Computes the values that a beat is expected to measure: heart rate, wave times, and the R and S
 * amplitudes of twelve leads. The times come from the timing of the model that made the beat, and
 * the amplitudes are measured on its samples, so both describe the same signal. Atlas records and
 * generated sinus rhythms take the same two steps, TakeTiming and MeasureComplex. An atlas record
 * without a model timing is marked as unknown and keeps only its name. The last two functions turn
 * the results into text.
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
    const double lead1 = segment[i];
    const double lead2 = segment[count + i];
    // With I = 0.5 and II = 1.0 this gives III 0.5, aVR -0.75, aVL 0 and aVF 0.75.
    std::array<double, 12> leads = {lead1, lead2, lead2 - lead1, -(lead1 + lead2) / 2, lead1 - lead2 / 2,
                                    lead2 - lead1 / 2};
    for (int c = 2; c < 8; ++c) {
        // Channels 2 to 7 hold V1 to V6 and land in places 6 to 11.
        leads[size_t(c) + 4] = segment[size_t(c) * size_t(count) + size_t(i)];
    }
    return leads;
}

// R and S of each lead inside the QRS of a segment of count samples per
// channel (channel after channel) whose QRS starts at onset.
void MeasureComplex(const double* segment, int count, const atlasgen::BEAT_TIMING& timing,
                    RECORD_REFERENCE& reference)
{
    const int first = int(std::lround(timing.QrsOnset));
    // Milliseconds serve directly as a number of samples here, which holds for segments with one
    // sample per millisecond.
    const int length = int(std::lround(timing.QRS));
    for (size_t lead = 0; lead < 12; ++lead) {
        // Starting both at 0 measures from the baseline: a complex that stays below it has no R,
        // and one that stays above it has no S.
        double high = 0, low = 0;
        for (int k = 0; k <= length; ++k) {
            // The beat repeats, so an index outside the segment wraps around. Adding count handles
            // a negative one: with 1000 samples, -20 becomes 980.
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
    // RR is in milliseconds: 800 gives 75 beats per minute.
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
    if (record < 0 || record >= kAtlasRecordCount) {
        return reference;
    }
    reference.Name = g_Database_CTSCSE_Name[record];
    atlasgen::BEAT_TIMING timing;
    // The flag is tested first, so a timing is looked up only for records marked synthetic.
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
    // No samples means that the generator made no beat for these values; the reference goes back
    // without a name or measurements.
    if (samples.empty()) {
        return reference;
    }
    reference.Kind = REFERENCE_MODEL;
    // 75 beats per minute at 1 mV is named "ecg:75:1.00".
    reference.Name = "ecg:" + Number(beatsPerMinute, 0) + ":" + Number(millivolts, 2);
    TakeTiming(timing, reference);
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
    // A whole heart rate is written without decimals (75), another with one (72.5).
    return Number(reference.HeartRate, reference.HeartRate == std::floor(reference.HeartRate) ? 0 : 1) +
           "/min, P " + Number(reference.P, 0) + " ms, PR " + Number(reference.PR, 0) + " ms, QRS " +
           Number(reference.QRS, 0) + " ms, QT " + Number(reference.QT, 0) + " ms";
}

// R and S in millivolts, with "-" for a wave that is absent: "1.05/-0.32", or "-/-0.32" without an
// R.
std::string DescribeLeadReference(const LEAD_REFERENCE& lead)
{
    return (lead.HasR ? Number(lead.R, 2) : std::string("-")) + "/" + (lead.HasS ? Number(lead.S, 2) : std::string("-"));
}
