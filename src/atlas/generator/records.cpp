// Synthetic ECG records of the atlas.
//
// CAL: one calibration cycle on a flat 0 baseline, the same on all eight
//      channels, read from its name: CAL<aa><t><v><r> with aa the QRS peak in
//      0.1 mV, t the QRS type, v the ST-T variant and r the rate.
// ANE: analytic ECGs, each lead drawn on its own from half-sine QRS lobes and
//      raised-cosine P and T waves.
// MA1: one cycle of a heart dipole projected onto the leads, so that the
//      leads agree with each other; its parameters are drawn per record from
//      a fixed seed.
#include "models.h"
#include "shapes.h"

#include <cstdlib>
#include <functional>

namespace atlasgen {

namespace {

using LeadModel = std::function<double(int channel, double t)>;

// Samples one cycle of count samples of a model, circularly: a wave reaching
// past either end of the cycle continues at the other end, so the cycle
// repeats without a seam.
std::vector<double> SampleCycle(int count, const LeadModel& model)
{
    std::vector<double> samples(static_cast<size_t>(kChannels) * count);
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < count; ++i) {
            const double t = i;
            const double v = model(c, t) + model(c, t + count) + model(c, t - count);
            samples[static_cast<size_t>(c) * count + i] = RoundToNanovolt(v);
        }
    }
    return samples;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// ---- CAL --------------------------------------------------------------------

struct CAL_SPEC {
    double Amplitude; // QRS peak, mV
    int Type;         // 0 R and S equal, 1 R only, 2 QS only, 5 narrow RS
    int Variant;      // 0 plain, 1 raised ST segment, 6 inverted T
    int Rate;         // 0: 60/min, 2: 120/min
};

bool ParseCalName(const std::string& name, CAL_SPEC& cal)
{
    if (name.size() != 8 || !StartsWith(name, "CAL")) {
        return false;
    }
    for (size_t k = 3; k < 8; ++k) {
        if (name[k] < '0' || name[k] > '9') {
            return false;
        }
    }
    cal.Amplitude = ((name[3] - '0') * 10 + (name[4] - '0')) / 10.0;
    cal.Type = name[5] - '0';
    cal.Variant = name[6] - '0';
    cal.Rate = name[7] - '0';
    const bool typeKnown = cal.Type == 0 || cal.Type == 1 || cal.Type == 2 || cal.Type == 5;
    const bool variantKnown = cal.Variant == 0 || cal.Variant == 1 || cal.Variant == 6;
    return cal.Amplitude > 0 && typeKnown && variantKnown && (cal.Rate == 0 || cal.Rate == 2);
}

// QRS duration of a CAL type, ms.
double CalQrsDuration(int type)
{
    return type == 0 ? 100 : type == 5 ? 36 : 56;
}

std::vector<double> MakeCal(const CAL_SPEC& cal)
{
    const bool fast = cal.Rate == 2;
    const int count = fast ? 500 : 1000;
    const double onset = fast ? 130 : 180;        // QRS onset, ms
    const double pOnset = onset - (fast ? 120 : 160);
    const double qt = fast ? 300 : 400;
    const double tBegin = onset + 0.55 * qt;
    const double tEnd = onset + qt;
    const double a = cal.Amplitude;
    // P from 0.1 mV and T from 0.2 mV at a 0.5 mV QRS up to 0.15 and 0.3 mV
    // at 5 mV.
    const double pAmplitude = 0.1 + 0.05 * (a - 0.5) / 4.5;
    const double tAmplitude = (0.2 + 0.1 * (a - 0.5) / 4.5) * (cal.Variant == 6 ? -1 : 1);
    const double st = cal.Variant == 1 ? 0.1 : 0.0; // level of the J point and ST segment

    std::vector<KNOT> qrs;
    switch (cal.Type) {
    case 0: qrs = {{onset, 0}, {onset + 25, a}, {onset + 75, -a}, {onset + 100, st}}; break;
    case 1: qrs = {{onset, 0}, {onset + 28, a}, {onset + 56, st}}; break;
    case 2: qrs = {{onset, 0}, {onset + 28, -a}, {onset + 56, st}}; break;
    default: qrs = {{onset, 0}, {onset + 9, a}, {onset + 27, -a}, {onset + 36, st}}; break;
    }
    const double jPoint = qrs.back().Time;

    const LeadModel model = [=](int, double t) {
        double v = pAmplitude * Bump(t, pOnset, pOnset + 100) + PiecewiseLinear(t, qrs) +
                   tAmplitude * SkewedBump(t, tBegin, tEnd, 0.6);
        // The raised ST segment holds until the T wave and returns to the
        // baseline along it.
        if (st != 0 && t > jPoint && t < tEnd) {
            v += t <= tBegin ? st : st * (0.5 + 0.5 * CosTurns((t - tBegin) / (2 * (tEnd - tBegin))));
        }
        return v;
    };
    // A CAL cycle lies inside its segment; sampling it circularly changes
    // nothing.
    return SampleCycle(count, model);
}

// ---- ANE --------------------------------------------------------------------

struct LOBE {
    double Begin;     // ms after QRS onset
    double End;
    double Amplitude; // mV
};

struct ANE_LEAD {
    double P;        // P wave amplitude, mV
    LOBE Qrs[3];     // q/r, R/S, s lobes; unused ones have zero amplitude
    double T;        // T wave amplitude, mV
};

// qRs in I, II, V4 to V6; RS in V1 to V3 with the deep S in V2. Every QRS
// lasts 94 ms.
const ANE_LEAD kAneLeads[kChannels] = {
    /* I  */ {0.08, {{0, 12, -0.06}, {12, 52, 0.75}, {52, 94, -0.12}}, 0.25},
    /* II */ {0.13, {{0, 14, -0.10}, {14, 56, 1.30}, {56, 94, -0.25}}, 0.32},
    /* V1 */ {0.07, {{0, 28, 0.25}, {28, 94, -1.10}, {0, 0, 0}}, -0.08},
    /* V2 */ {0.08, {{0, 32, 0.45}, {32, 94, -2.00}, {0, 0, 0}}, 0.45},
    /* V3 */ {0.08, {{0, 40, 0.90}, {40, 94, -1.20}, {0, 0, 0}}, 0.50},
    /* V4 */ {0.09, {{0, 10, -0.08}, {10, 54, 1.70}, {54, 94, -0.45}}, 0.45},
    /* V5 */ {0.08, {{0, 12, -0.10}, {12, 56, 1.50}, {56, 94, -0.30}}, 0.35},
    /* V6 */ {0.07, {{0, 14, -0.12}, {14, 58, 1.10}, {58, 94, -0.15}}, 0.25},
};

struct ANE_RHYTHM {
    const char* Name;
    int Count;      // samples: one RR interval
    double Onset;   // QRS onset, ms
    double Qt;      // ms
};

const ANE_RHYTHM kAneRhythms[] = {
    {"ANE20000", 1000, 180, 400}, // 60/min
    {"ANE20001", 1500, 223, 460}, // 40/min
    {"ANE20002", 500, 134, 320},  // 120/min
};

const ANE_RHYTHM* FindAne(const std::string& name)
{
    for (const ANE_RHYTHM& rhythm : kAneRhythms) {
        if (name == rhythm.Name) {
            return &rhythm;
        }
    }
    return nullptr;
}

std::vector<double> MakeAne(const ANE_RHYTHM& rhythm)
{
    const double onset = rhythm.Onset;
    const double pBegin = onset - 160; // PR 160 ms; at 120/min the P wave starts in the previous cycle
    const double tBegin = onset + 0.55 * rhythm.Qt;
    const double tEnd = onset + rhythm.Qt;
    const LeadModel model = [=](int channel, double t) {
        const ANE_LEAD& lead = kAneLeads[channel];
        double v = lead.P * Bump(t, pBegin, pBegin + 100) + lead.T * SkewedBump(t, tBegin, tEnd, 0.6);
        for (const LOBE& lobe : lead.Qrs) {
            if (lobe.Amplitude != 0) {
                v += lobe.Amplitude * HalfSine(t, onset + lobe.Begin, onset + lobe.End);
            }
        }
        return v;
    };
    return SampleCycle(rhythm.Count, model);
}

// ---- sinus rhythm -------------------------------------------------------------

// One beat of the ANE leads at any RR interval (ms), its QRS onset at 0, with
// the intervals following the rate as the MA1 records' do: PR shortened by
// 0.04 ms per ms of RR under 1000 ms (at least the P wave and 20 ms), QT by
// the Framingham correction from a QTc of 400 ms, ending at least 20 ms
// before the next QRS.
BEAT_TIMING SinusTiming(double rr)
{
    BEAT_TIMING timing;
    timing.RR = rr;
    timing.P = 100;
    timing.PR = 160 - 0.04 * (1000 - rr);
    if (timing.PR < timing.P + 20) {
        timing.PR = timing.P + 20;
    }
    timing.QRS = 94;
    timing.QT = 400 + 0.154 * (rr - 1000);
    if (timing.QT > rr - 20) {
        timing.QT = rr - 20;
    }
    timing.QrsOnset = timing.PR + 20;
    return timing;
}

// ---- MA1 --------------------------------------------------------------------

constexpr uint64_t kMa1Seed = 0x4D41315F41544C41ull; // "MA1_ATLA"

struct VECTOR3 {
    double X; // toward the left arm
    double Y; // toward the feet
    double Z; // toward the front of the chest
};

double Dot(const VECTOR3& a, const VECTOR3& b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

// A direction in degrees: frontal angle from the left arm toward the feet,
// then tilted by elevation toward the front (negative: toward the back).
VECTOR3 Direction(double frontalDegrees, double elevationDegrees)
{
    const double c = CosTurns(elevationDegrees / 360.0);
    return {c * CosTurns(frontalDegrees / 360.0), c * SinTurns(frontalDegrees / 360.0),
            SinTurns(elevationDegrees / 360.0)};
}

// Lead vectors: I and II in the frontal plane, V1 to V6 around the chest
// (angle from the left toward the front, a little of the inferior direction
// for the lower leads), with the larger gains of the leads nearest the heart.
VECTOR3 LeadVector(int channel)
{
    static const double kChestAngle[6] = {115, 95, 75, 55, 30, 5};
    static const double kChestGain[6] = {1.1, 2.0, 2.0, 1.7, 1.3, 1.0};
    static const double kChestLow[6] = {-0.1, 0.0, 0.1, 0.2, 0.3, 0.35}; // lower leads see more of the inferior forces
    if (channel == 0) {
        return {1, 0, 0};
    }
    if (channel == 1) {
        return {CosTurns(60.0 / 360.0), SinTurns(60.0 / 360.0), 0};
    }
    const int k = channel - 2;
    const double angle = kChestAngle[k] / 360.0;
    return {kChestGain[k] * CosTurns(angle), kChestGain[k] * kChestLow[k], kChestGain[k] * SinTurns(angle)};
}

// The QRS lobes of the dipole: a raised cosine squared, narrower than Bump.
double Peak(double t, double begin, double end)
{
    const double b = Bump(t, begin, end);
    return b * b;
}

int Ma1Number(const std::string& name)
{
    if (name.size() != 7 || !StartsWith(name, "MA1_")) {
        return -1;
    }
    int number = 0;
    for (size_t k = 4; k < 7; ++k) {
        if (name[k] < '0' || name[k] > '9') {
            return -1;
        }
        number = number * 10 + (name[k] - '0');
    }
    return number;
}

// The first draw of a record's sequence is its length; the shortest and the
// longest segments are fixed.
int Ma1Count(int number, CRandom& random)
{
    const int drawn = random.Integer(600, 1250);
    if (number == 115) {
        return 520;
    }
    if (number == 15) {
        return 1592;
    }
    return drawn;
}

// The parameters of an MA1 record, drawn from its seed.
struct MA1_MODEL {
    int Rr;                 // samples of the cycle (ms)
    double PBegin, PDuration, Pr, QrsDuration, Qt, Onset, TBegin, TEnd; // ms
    VECTOR3 PDir, SeptalDir, MainDir, TerminalDir, TDir;
    double PAmplitude, SeptalAmplitude, MainAmplitude, TerminalAmplitude, TAmplitude; // mV
};

MA1_MODEL DrawMa1(int number)
{
    MA1_MODEL model;
    CRandom random(kMa1Seed + static_cast<uint64_t>(number));
    const int rr = Ma1Count(number, random);
    model.Rr = rr;

    // Rhythm and intervals, ms.
    const double pBegin = random.Between(20, 50);
    const double pDuration = random.Between(90, 110);
    double pr = random.Between(135, 190) - 0.04 * (1000 - rr);
    if (pr < pDuration + 20) {
        pr = pDuration + 20;
    }
    const double qrsDuration = random.Between(80, 104);
    const double qt = random.Between(385, 425) + 0.154 * (rr - 1000); // corrected QT scaled to RR
    const double onset = pBegin + pr;
    double tBegin = onset + 0.5 * qt;
    if (tBegin < onset + qrsDuration + 40) {
        tBegin = onset + qrsDuration + 40;
    }
    model.PBegin = pBegin;
    model.PDuration = pDuration;
    model.Pr = pr;
    model.QrsDuration = qrsDuration;
    model.Qt = qt;
    model.Onset = onset;
    model.TBegin = tBegin;
    model.TEnd = onset + qt;

    // Heart vectors: axis and the posterior tilt that sets the R-wave
    // progression across V1 to V6. One draw per statement: the order in which
    // a call's arguments are evaluated differs between compilers.
    const double axis = random.Between(-15, 85);
    const double tilt = random.Between(5, 30);
    model.MainDir = Direction(axis, -tilt);
    model.MainAmplitude = random.Between(1.2, 2.2);
    const double septalFrontal = random.Between(150, 190);
    const double septalElevation = random.Between(45, 65);
    model.SeptalDir = Direction(septalFrontal, septalElevation);
    model.SeptalAmplitude = random.Between(0.15, 0.35);
    const double terminalFrontal = random.Between(200, 250);
    const double terminalElevation = random.Between(-60, -35);
    model.TerminalDir = Direction(terminalFrontal, terminalElevation);
    model.TerminalAmplitude = random.Between(0.2, 0.45);
    const double pFrontal = random.Between(35, 70);
    const double pElevation = random.Between(5, 25);
    model.PDir = Direction(pFrontal, pElevation);
    model.PAmplitude = random.Between(0.1, 0.2);
    const double tFrontal = axis + random.Between(-25, 20);
    const double tElevation = random.Between(20, 35);
    model.TDir = Direction(tFrontal, tElevation);
    model.TAmplitude = random.Between(0.25, 0.55);
    return model;
}

std::vector<double> MakeMa1(int number)
{
    const MA1_MODEL ma1 = DrawMa1(number);
    VECTOR3 leads[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        leads[c] = LeadVector(c);
    }
    const double pBegin = ma1.PBegin;
    const double pEnd = ma1.PBegin + ma1.PDuration;
    const double onset = ma1.Onset;
    const double tBegin = ma1.TBegin;
    const double tEnd = ma1.TEnd;
    const double p = ma1.PAmplitude;
    const double s = ma1.SeptalAmplitude;
    const double m = ma1.MainAmplitude;
    const double e = ma1.TerminalAmplitude;
    const double tAmplitude = ma1.TAmplitude;
    const double d = ma1.QrsDuration;
    const VECTOR3 pDir = ma1.PDir, septalDir = ma1.SeptalDir, mainDir = ma1.MainDir;
    const VECTOR3 terminalDir = ma1.TerminalDir, tDir = ma1.TDir;
    const LeadModel model = [=](int channel, double t) {
        const VECTOR3& lead = leads[channel];
        return p * Dot(pDir, lead) * Bump(t, pBegin, pEnd) +
               s * Dot(septalDir, lead) * Peak(t, onset, onset + 0.3 * d) +
               m * Dot(mainDir, lead) * Peak(t, onset + 0.15 * d, onset + 0.75 * d) +
               e * Dot(terminalDir, lead) * Peak(t, onset + 0.5 * d, onset + d) +
               tAmplitude * Dot(tDir, lead) * SkewedBump(t, tBegin, tEnd, 0.62);
    };
    return SampleCycle(ma1.Rr, model);
}

} // namespace

bool SyntheticRecordTiming(const std::string& name, BEAT_TIMING& timing)
{
    CAL_SPEC cal;
    if (ParseCalName(name, cal)) {
        const bool fast = cal.Rate == 2;
        timing.RR = fast ? 500 : 1000;
        timing.P = 100;
        timing.PR = fast ? 120 : 160;
        timing.QRS = CalQrsDuration(cal.Type);
        timing.QT = fast ? 300 : 400;
        timing.QrsOnset = fast ? 130 : 180;
        return true;
    }
    if (const ANE_RHYTHM* rhythm = FindAne(name)) {
        timing.RR = rhythm->Count;
        timing.P = 100;
        timing.PR = 160;
        timing.QRS = 94;
        timing.QT = rhythm->Qt;
        timing.QrsOnset = rhythm->Onset;
        return true;
    }
    const int number = Ma1Number(name);
    if (number < 0) {
        return false;
    }
    const MA1_MODEL ma1 = DrawMa1(number);
    timing.RR = ma1.Rr;
    timing.P = ma1.PDuration;
    timing.PR = ma1.Pr;
    timing.QRS = ma1.QrsDuration;
    timing.QT = ma1.Qt;
    timing.QrsOnset = ma1.Onset;
    return true;
}

std::vector<double> MakeSinusRhythm(double beatsPerMinute, double leadIIMillivolts, BEAT_TIMING& timing)
{
    if (!(beatsPerMinute >= kSinusMinRate && beatsPerMinute <= kSinusMaxRate)) {
        return {};
    }
    // The fewest beats whose whole length in samples gives the rate best,
    // within a minute.
    const double exactRr = 60000.0 / beatsPerMinute;
    int beats = 1;
    double bestError = -1;
    for (int n = 1; n * exactRr <= 60000.0 + 1e-9; ++n) {
        const double samples = RoundHalfAway(n * exactRr);
        const double error = 60000.0 * n / samples - beatsPerMinute;
        const double size = error < 0 ? -error : error;
        if (bestError < 0 || size < bestError - 1e-12) {
            bestError = size;
            beats = n;
        }
        if (size < 1e-9) {
            break;
        }
    }
    const int count = static_cast<int>(RoundHalfAway(beats * exactRr));
    const double rr = double(count) / beats;
    timing = SinusTiming(rr);
    const double scale = leadIIMillivolts / kAneLeads[1].Qrs[1].Amplitude;
    const double first = timing.QrsOnset;
    const double pBegin = -timing.PR;
    double tBegin = 0.55 * timing.QT;
    if (tBegin < timing.QRS + 5) {
        tBegin = timing.QRS + 5;
    }
    const double tEnd = timing.QT;
    const LeadModel beat = [=](int channel, double t) {
        const ANE_LEAD& lead = kAneLeads[channel];
        double v = lead.P * Bump(t, pBegin, pBegin + 100) + lead.T * SkewedBump(t, tBegin, tEnd, 0.6);
        for (const LOBE& lobe : lead.Qrs) {
            if (lobe.Amplitude != 0) {
                v += lobe.Amplitude * HalfSine(t, lobe.Begin, lobe.End);
            }
        }
        return scale * v;
    };
    // Each beat's waves, and those of the beats before and after the
    // segment, so that it repeats without a seam.
    const LeadModel rhythm = [=](int channel, double t) {
        double v = 0;
        for (int k = -1; k <= beats; ++k) {
            v += beat(channel, t - first - k * rr);
        }
        return v;
    };
    std::vector<double> samples(static_cast<size_t>(kChannels) * count);
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < count; ++i) {
            samples[static_cast<size_t>(c) * count + i] = RoundToNanovolt(rhythm(c, i));
        }
    }
    return samples;
}

int SyntheticRecordCount(const std::string& name)
{
    CAL_SPEC cal;
    if (ParseCalName(name, cal)) {
        return cal.Rate == 2 ? 500 : 1000;
    }
    if (const ANE_RHYTHM* rhythm = FindAne(name)) {
        return rhythm->Count;
    }
    const int number = Ma1Number(name);
    if (number < 0) {
        return 0;
    }
    CRandom random(kMa1Seed + static_cast<uint64_t>(number));
    return Ma1Count(number, random);
}

std::vector<double> MakeSyntheticRecord(const std::string& name)
{
    CAL_SPEC cal;
    if (ParseCalName(name, cal)) {
        return MakeCal(cal);
    }
    if (const ANE_RHYTHM* rhythm = FindAne(name)) {
        return MakeAne(*rhythm);
    }
    const int number = Ma1Number(name);
    if (number < 0) {
        return {};
    }
    return MakeMa1(number);
}

} // namespace atlasgen
