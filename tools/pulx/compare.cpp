#include "compare.h"

#include "tool_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Half the taps of the interpolation (a Blackman-windowed sinc).
constexpr int kSincHalf = 16;
// A played lead quieter than this (RMS, mV) has no shape to measure.
constexpr double kFlatMv = 0.005;
// The drift the alignment allows for (parts of one).
constexpr double kMaxDrift = 2e-3;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// values at the fractional index x, or NaN beyond the ends.
double Interpolate(const std::vector<double>& values, double x)
{
    if (!(x >= 0) || x > double(values.size() - 1)) {
        return kNaN;
    }
    const long base = long(std::floor(x));
    const double fraction = x - double(base);
    if (fraction < 1e-9) {
        return values[size_t(base)];
    }
    double sum = 0, weights = 0;
    for (long k = base - kSincHalf + 1; k <= base + kSincHalf; ++k) {
        const double d = x - double(k);
        const double sinc = std::sin(kPi * d) / (kPi * d);
        const double w = 0.42 + 0.5 * std::cos(kPi * d / kSincHalf) + 0.08 * std::cos(2 * kPi * d / kSincHalf);
        const long at = std::max(0L, std::min(long(values.size()) - 1, k));
        sum += values[size_t(at)] * sinc * w;
        weights += sinc * w;
    }
    return sum / weights;
}

std::vector<double> MeanRemoved(const std::vector<double>& values)
{
    double mean = 0;
    size_t count = 0;
    for (double v : values) {
        if (std::isfinite(v)) {
            mean += v;
            ++count;
        }
    }
    mean = count > 0 ? mean / double(count) : 0;
    std::vector<double> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        out[i] = std::isfinite(values[i]) ? values[i] - mean : 0.0;
    }
    return out;
}

// The leads compared: held by both, with a shape in what was played.
struct PAIR {
    int Lead;
    std::vector<double> Played;   // mean removed
    std::vector<double> Recorded; // on the played's rate, mean removed
};

// Sum over the pairs of played[i] x recorded[i + lag] for i in [from, to),
// normalised by the energies of the whole traces.
double Correlate(const std::vector<PAIR>& pairs, long lag, long from, long to, long step)
{
    double sum = 0, pe = 0, re = 0;
    for (const PAIR& pair : pairs) {
        const long n = long(pair.Played.size()), m = long(pair.Recorded.size());
        for (long i = from; i < to; i += step) {
            const double p = pair.Played[size_t(i)];
            pe += p * p;
            const long j = i + lag;
            if (j >= 0 && j < m && i < n) {
                const double r = pair.Recorded[size_t(j)];
                sum += p * r;
            }
        }
        for (long j = std::max(0L, from + lag); j < std::min(m, to + lag); j += step) {
            re += pair.Recorded[size_t(j)] * pair.Recorded[size_t(j)];
        }
    }
    return pe > 0 && re > 0 ? sum / std::sqrt(pe * re) : 0;
}

// The lag in [low, high] (samples) with the largest correlation over [from,
// to), refined between samples by a parabola through the peak.
double BestLag(const std::vector<PAIR>& pairs, long low, long high, long step, long from, long to, double* peak)
{
    long best = low;
    double bestValue = -2;
    for (long lag = low; lag <= high; lag += step) {
        const double c = Correlate(pairs, lag, from, to, step);
        if (c > bestValue) {
            bestValue = c;
            best = lag;
        }
    }
    if (peak != nullptr) {
        *peak = bestValue;
    }
    if (step != 1 || best == low || best == high) {
        return double(best);
    }
    const double before = Correlate(pairs, best - 1, from, to, 1);
    const double after = Correlate(pairs, best + 1, from, to, 1);
    const double curve = before - 2 * bestValue + after;
    return curve < 0 ? double(best) + 0.5 * (before - after) / curve : double(best);
}

// A line through the best lags of four parts of [0, n), each looked for
// within reach of centre.
struct LINE {
    double Intercept = 0, Slope = 0;
};
LINE FitPartLags(const std::vector<PAIR>& pairs, long n, long centre, long reach)
{
    const int parts = 4;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int part = 0; part < parts; ++part) {
        const long from = n * part / parts, to = n * (part + 1) / parts;
        const double lag = BestLag(pairs, centre - reach, centre + reach, 1, from, to, nullptr);
        const double x = 0.5 * double(from + to);
        sx += x;
        sy += lag;
        sxx += x * x;
        sxy += x * lag;
    }
    LINE line;
    line.Slope = (parts * sxy - sx * sy) / (parts * sxx - sx * sx);
    line.Intercept = (sy - line.Slope * sx) / parts;
    return line;
}

// Least squares a x p + b of r over the indices where r is known.
struct FIT {
    double Gain = 0, Offset = 0, Residual = 0;
    size_t Count = 0;
};
FIT FitLine(const std::vector<double>& p, const std::vector<double>& r)
{
    double sp = 0, sr = 0, spp = 0, spr = 0;
    size_t n = 0;
    for (size_t i = 0; i < p.size() && i < r.size(); ++i) {
        if (std::isfinite(r[i])) {
            sp += p[i];
            sr += r[i];
            spp += p[i] * p[i];
            spr += p[i] * r[i];
            ++n;
        }
    }
    FIT fit;
    fit.Count = n;
    if (n < 2) {
        return fit;
    }
    const double var = spp - sp * sp / double(n);
    fit.Gain = var > 0 ? (spr - sp * sr / double(n)) / var : 0;
    fit.Offset = (sr - fit.Gain * sp) / double(n);
    double squares = 0;
    for (size_t i = 0; i < p.size() && i < r.size(); ++i) {
        if (std::isfinite(r[i])) {
            const double e = r[i] - fit.Gain * p[i] - fit.Offset;
            squares += e * e;
        }
    }
    fit.Residual = std::sqrt(squares / double(n));
    return fit;
}

// Amplitude of the sine at frequency (cycles per sample) in values where
// they are known.
double SineAmplitude(const std::vector<double>& values, double cyclesPerSample, const std::vector<double>& mask)
{
    // Least squares of c cos + s sin + m, by the normal equations.
    double a[3][3] = {}, b[3] = {};
    for (size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(mask[i])) {
            continue;
        }
        const double phase = 2 * kPi * cyclesPerSample * double(i);
        const double basis[3] = {std::cos(phase), std::sin(phase), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                a[r][c] += basis[r] * basis[c];
            }
            b[r] += basis[r] * values[i];
        }
    }
    // Gaussian elimination of the 3 x 3 system.
    for (int col = 0; col < 3; ++col) {
        if (std::fabs(a[col][col]) < 1e-12) {
            return 0;
        }
        for (int row = col + 1; row < 3; ++row) {
            const double f = a[row][col] / a[col][col];
            for (int c = col; c < 3; ++c) {
                a[row][c] -= f * a[col][c];
            }
            b[row] -= f * b[col];
        }
    }
    double x[3];
    for (int row = 2; row >= 0; --row) {
        double s = b[row];
        for (int c = row + 1; c < 3; ++c) {
            s -= a[row][c] * x[c];
        }
        x[row] = s / a[row][row];
    }
    return std::hypot(x[0], x[1]);
}

std::string Figure(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void Judge(COMPARE_LEAD_RESULT& lead, const COMPARE_SETTINGS& settings)
{
    const COMPARE_TOLERANCES& t = settings.Tolerances;
    const std::string name = g_szLeadNames[lead.Lead];
    const auto fail = [&](const std::string& text) {
        lead.Failures.push_back(name + ": " + text);
        lead.Passed = false;
    };
    if (std::fabs(lead.GainErrorPercent) > t.GainPercent) {
        fail("gain error " + Figure("%+.1f", lead.GainErrorPercent) + " % (tolerance " + Figure("%g", t.GainPercent) +
             " %)");
    }
    if (std::fabs(lead.DelayMs - t.ExpectedDelayMs) > t.DelayMs) {
        fail("delay " + Figure("%.1f", lead.DelayMs) + " ms (expected " + Figure("%g", t.ExpectedDelayMs) +
             " ms, tolerance " + Figure("%g", t.DelayMs) + " ms)");
    }
    if (std::fabs(lead.OffsetMv) > t.OffsetMv) {
        fail("baseline offset " + Figure("%+.3f", lead.OffsetMv) + " mV (tolerance " + Figure("%g", t.OffsetMv) +
             " mV)");
    }
    if (lead.NoiseMv > t.NoiseMv) {
        fail("noise " + Figure("%.3f", lead.NoiseMv) + " mV RMS (tolerance " + Figure("%g", t.NoiseMv) + " mV)");
    }
    if (settings.Frequency > 0 && std::fabs(lead.Response - 1) * 100 > t.ResponsePercent) {
        fail("amplitude response " + Figure("%.1f", lead.Response * 100) + " % at " +
             Figure("%g", settings.Frequency) + " Hz (tolerance " + Figure("%g", t.ResponsePercent) + " %)");
    }
}

} // namespace

bool CompareSignals(const LEAD_SIGNALS& played, const LEAD_SIGNALS& recorded, const COMPARE_SETTINGS& settings,
                    COMPARE_RESULT& result, std::string& error)
{
    result = COMPARE_RESULT();
    const double fp = played.SampleRate, fr = recorded.SampleRate;
    if (!(fp > 0) || !(fr > 0)) {
        error = "a sampling rate is not positive";
        return false;
    }
    // The recording on the played's rate, at its nominal clock.
    std::vector<PAIR> pairs;
    for (int lead = 0; lead < kTwelveLeads; ++lead) {
        COMPARE_LEAD_RESULT entry;
        entry.Lead = lead;
        if (!played.Has(lead) || !recorded.Has(lead)) {
            entry.Note = !played.Has(lead) ? "not played" : "not in the recording";
        } else {
            const std::vector<double> p = MeanRemoved(played.Leads[size_t(lead)]);
            double energy = 0;
            for (double v : p) {
                energy += v * v;
            }
            if (std::sqrt(energy / double(p.size())) < kFlatMv) {
                entry.Note = "flat in what was played";
            } else {
                const std::vector<double>& r = recorded.Leads[size_t(lead)];
                const size_t n = size_t(std::floor(double(r.size() - 1) * fp / fr)) + 1;
                std::vector<double> onRate(n);
                for (size_t i = 0; i < n; ++i) {
                    onRate[i] = Interpolate(r, double(i) * fr / fp);
                }
                pairs.push_back(PAIR{lead, p, MeanRemoved(onRate)});
                entry.Compared = true;
            }
        }
        if (entry.Compared && recorded.Derived[size_t(lead)] && !played.Derived[size_t(lead)]) {
            entry.Note = "derived in the recording";
        }
        result.Leads.push_back(entry);
    }
    if (pairs.empty()) {
        error = "the recording and what was played have no lead in common that carries a signal";
        return false;
    }
    const long n = long(pairs.front().Played.size());
    const long maxLag = long(std::ceil(settings.MaxDelayMs * fp / 1000.0));
    if (n < long(fp) || n < 4 * kSincHalf) {
        error = "what was played is shorter than a second";
        return false;
    }

    // Coarse, about every 4 ms, then to the sample and between samples.
    const long step = std::max(1L, long(std::round(fp / 250.0)));
    const long coarse = long(BestLag(pairs, -maxLag - maxLag % step, maxLag, step, 0, n, nullptr));
    const double lag0 = BestLag(pairs, coarse - 2 * step, coarse + 2 * step, 1, 0, n, nullptr);

    // The drift: the lag in four parts of the played window, fitted by a
    // line; then once more on the recording so aligned, where what is left
    // lies within a sample and the peaks' parabolas are true.
    const long reach = long(std::ceil(kMaxDrift * double(n))) + 2;
    LINE line = FitPartLags(pairs, n, long(std::round(lag0)), reach);
    double drift = std::fabs(line.Slope) <= kMaxDrift ? line.Slope : 0.0;
    double intercept = line.Intercept;
    std::vector<PAIR> aligned;
    for (const PAIR& pair : pairs) {
        const std::vector<double>& r = recorded.Leads[size_t(pair.Lead)];
        std::vector<double> values(size_t(n), kNaN);
        for (long i = 0; i < n; ++i) {
            values[size_t(i)] = Interpolate(r, (double(i) * (1 + drift) + intercept) * fr / fp);
        }
        aligned.push_back(PAIR{pair.Lead, pair.Played, MeanRemoved(values)});
    }
    const LINE rest = FitPartLags(aligned, n, 0, 2);
    if (std::fabs(drift + rest.Slope) <= kMaxDrift) {
        drift += rest.Slope;
        intercept += rest.Intercept;
    }
    // A sine repeats: its delay is known up to whole periods, and the one
    // nearest the delay expected is taken.
    if (settings.Frequency > 0) {
        const double period = fp / settings.Frequency;
        const double expected = settings.Tolerances.ExpectedDelayMs * fp / 1000.0;
        intercept -= period * std::round((intercept - expected) / period);
    }
    result.RateRatio = 1 + drift;
    result.DelayMs = intercept / fp * 1000.0;

    // Each lead on the played's time base: played sample i is the
    // recording's ((i + intercept + drift i) / fp) s.
    size_t overlap = 0;
    double cross = 0, pe = 0, re = 0;
    for (COMPARE_LEAD_RESULT& entry : result.Leads) {
        if (!entry.Compared) {
            continue;
        }
        const std::vector<double>& p = played.Leads[size_t(entry.Lead)];
        const std::vector<double>& r = recorded.Leads[size_t(entry.Lead)];
        std::vector<double> aligned(p.size(), kNaN);
        size_t known = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            const double x = (double(i) * (1 + drift) + intercept) * fr / fp;
            // Leave out the ends, where the interpolation runs short.
            if (x >= kSincHalf && x <= double(r.size()) - 1 - kSincHalf) {
                aligned[i] = Interpolate(r, x);
                ++known;
            }
        }
        overlap = std::max(overlap, known);
        if (known < size_t(fp / 2)) {
            entry.Compared = false;
            entry.Note = "overlaps what was played by less than half a second";
            continue;
        }
        // The lead's own delay: what is left of the lag once aligned.
        std::vector<PAIR> one{PAIR{entry.Lead, MeanRemoved(p), MeanRemoved(aligned)}};
        const long tail = long(p.size());
        const double rest = BestLag(one, -3, 3, 1, 0, tail, nullptr);
        entry.DelayMs = (intercept + rest) / fp * 1000.0;
        const FIT fit = FitLine(p, aligned);
        entry.GainErrorPercent = (fit.Gain - 1) * 100.0;
        entry.OffsetMv = fit.Offset;
        entry.NoiseMv = fit.Residual;
        if (settings.Frequency > 0) {
            const double cycles = settings.Frequency / fp;
            const double a = SineAmplitude(p, cycles, aligned);
            entry.Response = a > 0 ? SineAmplitude(aligned, cycles, aligned) / a : 0;
        }
        for (size_t i = 0; i < p.size(); ++i) {
            if (std::isfinite(aligned[i])) {
                cross += one[0].Played[i] * one[0].Recorded[i];
                pe += one[0].Played[i] * one[0].Played[i];
                re += one[0].Recorded[i] * one[0].Recorded[i];
            }
        }
        Judge(entry, settings);
        result.Failures.insert(result.Failures.end(), entry.Failures.begin(), entry.Failures.end());
        result.Aligned[size_t(entry.Lead)] = std::move(aligned);
    }
    result.OverlapSeconds = double(overlap) / fp;
    result.Correlation = pe > 0 && re > 0 ? cross / std::sqrt(pe * re) : 0;
    bool any = false;
    for (const COMPARE_LEAD_RESULT& entry : result.Leads) {
        any = any || entry.Compared;
    }
    if (!any) {
        error = "the recording overlaps what was played by less than half a second";
        return false;
    }
    result.Passed = result.Failures.empty();
    return true;
}
