// pulx dut: an imagined device under test, for tests and demos. It takes
// what the simulator plays (a capture of pulx-sim, or any SOURCE) and makes
// the recording such a device would write: each lead through the device's
// filters, late by its delay, scaled by its gain error, sampled at its rate
// on a clock that drifts, with seeded noise, through an ADC of its
// resolution; written as WFDB, EDF and HL7 aECG.
#include "commands.h"
#include "played.h"
#include "recording.h"
#include "tool_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

// Passes each lead through a chain of steps modelling a recorder and hands the result to the file
// writers. RunDut validates the options and loads the input window before it processes anything.
// For every lead that the input has and the user chose, CFilter works at the input's rate, At
// reads the filtered trace at the device's own sampling instants, and gain, noise and ADC rounding
// follow in that order. One CNoise runs on through all leads, so the choice of leads also changes
// which noise a lead gets. The finished leads are in mV, already on the ADC's grid, and every
// writer gets the same scale.
struct DUT_OPTIONS {
    SOURCE_ARGUMENT Input;
    std::string Start = "0";
    std::string Seconds = "10";
    std::string Output;
    // Empty stands for all three formats; RunDut fills them in.
    std::vector<std::string> Formats;
    std::vector<std::string> GainErrors; // LEAD=PERCENT
    std::vector<std::string> Leads = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"};
    double DelayMs = 0;
    // A corner of 0 leaves that filter out.
    double HighPassHz = 0;
    double LowPassHz = 0;
    int FilterOrder = 1;
    int Bits = 16;
    double RangeMv = 10;
    // 0 takes over the input's rate.
    double Rate = 0;
    double DriftPpm = 0;
    double NoiseMv = 0;
    unsigned Seed = 1;
};

// A first- or second-order (Butterworth) section by the bilinear transform,
// its corner prewarped so that the response there is as the analog filter's.
class CFilter {
public:
    // The corner must lie below half the rate, where the tangent grows without bound; RunDut
    // refuses others. Any order but 1 builds the second-order section, so CheckOptions has to
    // limit it to 1 or 2.
    CFilter(bool highPass, int order, double corner, double rate)
    {
        // Example for a first-order low-pass at 40 Hz and 360 Hz sampling: k = tan(20 degrees) =
        // 0.364, norm = 0.733, both m_B are 0.267 and m_A[0] is -0.466. The gain at 0 Hz is then
        // 0.534 / 0.534 = 1.
        const double k = std::tan(3.14159265358979323846 * corner / rate);
        if (order == 1) {
            // m_B[2] and m_A[1] keep their initial zeros, which lets Run use one formula for both
            // orders.
            const double norm = 1 / (1 + k);
            m_B[0] = highPass ? norm : k * norm;
            m_B[1] = highPass ? -norm : k * norm;
            m_A[0] = (k - 1) * norm;
        } else {
            // The factor sqrt(2) sets the Butterworth damping, which puts the response at the
            // corner 3 dB down.
            const double norm = 1 / (1 + std::sqrt(2.0) * k + k * k);
            m_B[0] = highPass ? norm : k * k * norm;
            m_B[1] = highPass ? -2 * norm : 2 * k * k * norm;
            m_B[2] = m_B[0];
            m_A[0] = 2 * (k * k - 1) * norm;
            m_A[1] = (1 - std::sqrt(2.0) * k + k * k) * norm;
        }
    }
    // Filters in place, from rest.
    void Run(std::vector<double>& values) const
    {
        // The history is local, so one filter can run over several traces without carrying
        // anything over. Starting from zero also means that a trace beginning away from 0 mV shows
        // a settling transient.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : values) {
            const double y = m_B[0] * v + m_B[1] * x1 + m_B[2] * x2 - m_A[0] * y1 - m_A[1] * y2;
            // The older values move before the newer ones replace them, and x1 takes the input
            // before v is overwritten with the output.
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }

private:
    double m_B[3] = {};
    // The feedback coefficients without the leading 1; Run subtracts them.
    double m_A[2] = {};
};

// values at time t (seconds) of a trace at rate, between samples by a cubic
// through the four nearest; 0 mV before the first.
double At(const std::vector<double>& values, double rate, double t)
{
    // The empty case must leave here, since the index clamp below would give 0 for a vector
    // without elements.
    const double x = t * rate;
    if (x < 0 || values.empty()) {
        return 0;
    }
    const long i = long(std::floor(x));
    const double f = x - double(i);
    // Indices outside the trace are held at its first or last sample. The cubic therefore has four
    // points at the edges too, and a time past the end gives the last value.
    const auto v = [&](long k) { return values[size_t(std::max(0L, std::min(long(values.size()) - 1, k)))]; };
    const double p0 = v(i - 1), p1 = v(i), p2 = v(i + 1), p3 = v(i + 2);
    // The curve passes through the samples: f = 0 gives p1 and f = 1 gives p2. For the points 0,
    // 0, 1, 1 and f = 0.5 the result is 0.5.
    return p1 + 0.5 * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)));
}

// Gaussian noise from the seed alone (std::mt19937 is the same everywhere;
// the distributions of the standard library are not).
class CNoise {
public:
    explicit CNoise(unsigned seed) : m_Engine(seed) {}
    // One value of mean 0 and standard deviation 1 by the Box-Muller method. Each call takes two
    // numbers from the engine, in separate statements so that their order is fixed.
    double Next()
    {
        // Adding 1 puts u1 above 0 and up to 1, so the logarithm is never taken of zero.
        const double u1 = (double(m_Engine()) + 1.0) / 4294967296.0;
        const double u2 = double(m_Engine()) / 4294967296.0;
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * 3.14159265358979323846 * u2);
    }

private:
    std::mt19937 m_Engine;
};

bool ParseGainErrors(const std::vector<std::string>& texts, std::array<double, kTwelveLeads>& gains,
                     std::string& error)
{
    // Leads that no text names keep a gain of 1.
    gains.fill(1.0);
    for (const std::string& text : texts) {
        const size_t equals = text.find('=');
        std::string percent = equals == std::string::npos ? std::string() : text.substr(equals + 1);
        if (!percent.empty() && percent.back() == '%') {
            percent.pop_back();
        }
        double value = 0;
        const std::string name = equals == std::string::npos ? std::string() : text.substr(0, equals);
        // kTwelveLeads is one past the last lead index and stands for all leads here.
        const int lead = name == "all" ? kTwelveLeads : FindLeadByName(name);
        if (lead < 0 || !ParseReal(percent, value) || value <= -100) {
            error = "--gain-error takes LEAD=PERCENT (LEAD I, II, V1..V6 or all; PERCENT above -100), not '" +
                    text + "'";
            return false;
        }
        // Later texts overwrite earlier ones: all=-3% followed by V2=8% leaves V2 at 1.08 and the
        // others at 0.97, while the reverse order puts every lead at 0.97.
        for (int l = 0; l < kTwelveLeads; ++l) {
            if (l == lead || lead == kTwelveLeads) {
                gains[size_t(l)] = 1 + value / 100;
            }
        }
    }
    return true;
}

bool CheckOptions(const DUT_OPTIONS& o, std::string& error)
{
    // Conditions are written as a negated "in range" because a NaN fails every comparison and is
    // thus rejected too. The first violated rule supplies the message.
    if (!(o.DelayMs >= 0 && o.DelayMs <= 10000)) {
        error = "--delay must be 0 to 10000 ms";
    } else if (o.FilterOrder != 1 && o.FilterOrder != 2) {
        error = "--filter-order must be 1 or 2";
    } else if (o.Bits < 8 || o.Bits > 16) {
        error = "--adc-bits must be 8 to 16 (the files hold 16-bit samples)";
    } else if (!(o.RangeMv > 0)) {
        error = "--adc-range must be more than 0 mV";
    } else if (!(o.Rate >= 0) || o.Rate > 100000) {
        error = "--rate must be up to 100000 Hz";
    } else if (!(std::fabs(o.DriftPpm) <= 1000)) {
        error = "--drift must be within 1000 ppm";
    } else if (!(o.NoiseMv >= 0)) {
        error = "--noise must not be negative";
    } else if (!(o.HighPassHz >= 0) || !(o.LowPassHz >= 0)) {
        error = "filter corners must not be negative";
    } else if (o.Output.empty()) {
        error = "--output BASE is required";
    } else {
        for (const std::string& format : o.Formats) {
            if (format != "wfdb" && format != "edf" && format != "aecg") {
                error = "--write takes wfdb, edf or aecg, not '" + format + "'";
                return false;
            }
        }
        return true;
    }
    return false;
}

int RunDut(const DUT_OPTIONS& o)
{
    std::string error;
    std::array<double, kTwelveLeads> gains{};
    if (!CheckOptions(o, error) || !ParseGainErrors(o.GainErrors, gains, error)) {
        return FailUsage(error);
    }
    std::vector<int> recorded;
    for (const std::string& name : o.Leads) {
        const int lead = FindLeadByName(name);
        if (lead < 0) {
            return FailUsage("--leads: '" + name + "' is no lead (I, II, III, aVR, aVL, aVF, V1..V6)");
        }
        recorded.push_back(lead);
    }
    SOURCE_SPEC wanted;
    LEAD_SIGNALS input;
    bool usage = false;
    // The usage flag tells a wrong argument from a failure to load, which end in different kinds
    // of error.
    if (!LoadPlayedSignals(o.Input, o.Start, o.Seconds, 10.0, wanted, input, usage, error)) {
        return usage ? FailUsage(error) : Fail(error);
    }
    const double inRate = input.SampleRate;
    const double rate = o.Rate > 0 ? o.Rate : inRate;
    // The lower of the two rates counts: the filters run at the input's rate, but the result must
    // also fit the device's. From 360 Hz to 250 Hz the limit is 125 Hz.
    const double nyquist = std::min(inRate, rate) / 2;
    if (o.LowPassHz >= nyquist || o.HighPassHz >= nyquist) {
        return FailUsage("filter corners must lie below " + std::to_string(int(nyquist)) + " Hz, half the rate");
    }
    // The device's clock runs (1 + drift) times as fast as it believes: its
    // sample k is taken at k / (rate (1 + drift)) s of true time.
    const double drift = o.DriftPpm * 1e-6;
    const double seconds = double(input.Frames()) / inRate;
    // 10 s at 500 Hz with a drift of 500 ppm gives 5002.5, so 5002 samples. The delay does not
    // change the count.
    const size_t frames = size_t(std::floor(seconds * rate * (1 + drift)));
    // 16 bits over 10 mV give 3276.8 units per mV, 12 bits give 204.8.
    const double unitsPerMv = double(1 << (o.Bits - 1)) / o.RangeMv;
    // Used for both signs, so 16 bits clip at -32767 and 32767 and the lowest code stays unused.
    const double largest = double((1 << (o.Bits - 1)) - 1);
    CNoise noise(o.Seed);
    LEAD_SIGNALS device;
    device.Name = input.Name + "-dut";
    device.SampleRate = rate;
    for (int lead = 0; lead < kTwelveLeads; ++lead) {
        // A chosen lead that the input lacks is left out without an error.
        if (!input.Has(lead) || std::find(recorded.begin(), recorded.end(), lead) == recorded.end()) {
            continue;
        }
        // A copy, because the filters work in place.
        std::vector<double> trace = input.Leads[size_t(lead)];
        if (o.HighPassHz > 0) {
            CFilter(true, o.FilterOrder, o.HighPassHz, inRate).Run(trace);
        }
        if (o.LowPassHz > 0) {
            CFilter(false, o.FilterOrder, o.LowPassHz, inRate).Run(trace);
        }
        std::vector<double>& out = device.Leads[size_t(lead)];
        out.resize(frames);
        for (size_t k = 0; k < frames; ++k) {
            // With a delay of 40 ms at 500 Hz and no drift, samples 0 to 19 fall before the trace
            // begins and read 0 mV; sample 20 reads its start.
            const double t = double(k) / (rate * (1 + drift)) - o.DelayMs / 1000.0;
            // The noise is added after the gain, so a gain error does not scale it.
            double mv = gains[size_t(lead)] * At(trace, inRate, t) + o.NoiseMv * noise.Next();
            // At 3276.8 units per mV, 1 mV rounds to 3277 units and comes back as 1.00006 mV; 12
            // mV clips to 32767 units, about 9.9997 mV.
            const double units = std::max(-largest, std::min(largest, std::round(mv * unitsPerMv)));
            out[k] = units / unitsPerMv;
        }
    }
    const std::vector<std::string> formats =
        o.Formats.empty() ? std::vector<std::string>{"wfdb", "edf", "aecg"} : o.Formats;
    for (const std::string& format : formats) {
        // Whatever is neither wfdb nor edf is written as aECG, which relies on CheckOptions having
        // refused other names. The WFDB writer gets the bare base name, the others a full file
        // name.
        const bool written =
            format == "wfdb"  ? WriteWfdbRecording(device, o.Output, unitsPerMv, o.Bits, error)
            : format == "edf" ? WriteEdfRecording(device, o.Output + ".edf", unitsPerMv, error)
                              : WriteAecgRecording(device, o.Output + ".xml", unitsPerMv, error);
        // The first failure ends the command; files of formats written before it stay.
        if (!written) {
            return Fail(error);
        }
    }
    std::printf("%s: %zu samples a lead at %g Hz, written as %s\n", o.Output.c_str(), frames, rate,
                formats.size() == 3 ? "WFDB, EDF and aECG" : formats.front().c_str());
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddDutCommand(CLI::App& app)
{
    // Shared with the returned callback, which runs after this function has ended.
    auto o = std::make_shared<DUT_OPTIONS>();
    CLI::App* command = app.add_subcommand(
        "dut", "emulate a device under test: turn a capture or a SOURCE into the recording such a device makes");
    command->add_option("INPUT", o->Input.Text, "a capture of pulx-sim (its .hea), or any SOURCE")->required();
    command->add_option("--format", o->Input.Format, "INPUT's file kind: mit, aha, cse, nordavik or edf");
    // Each --map takes a single value, so a following INPUT is not swallowed as another mapping.
    command->add_option("--map", o->Input.Maps, "INPUT's signal SIGNAL on LEAD, as pulx play takes it")
        ->type_name("SIGNAL=LEAD")
        ->allow_extra_args(false);
    AddTimeOption(command, "--start", o->Start, "where INPUT's window starts (default 0)");
    AddTimeOption(command, "--seconds", o->Seconds, "length of the recording (default 10)");
    command->add_option("-o,--output", o->Output, "write BASE.hea and BASE.dat, BASE.edf, BASE.xml")
        ->type_name("BASE")
        ->required();
    command->add_option("--write", o->Formats, "wfdb, edf or aecg (repeatable; default all three)");
    // A list given here replaces the default eight leads instead of adding to them.
    command->add_option("--leads", o->Leads, "the leads the device records (I,II,V1,...,V6)")
        ->delimiter(',')
        ->type_name("LEAD,...");
    command->add_option("--gain-error", o->GainErrors, "the gain of LEAD off by PERCENT (V2=8%, all=-3%)")
        ->type_name("LEAD=PERCENT");
    command->add_option("--delay", o->DelayMs, "the device records this late (ms)")->type_name("MS");
    command->add_option("--high-pass", o->HighPassHz, "a high-pass filter's corner (Hz)")->type_name("HZ");
    command->add_option("--low-pass", o->LowPassHz, "a low-pass filter's corner (Hz)")->type_name("HZ");
    command->add_option("--filter-order", o->FilterOrder, "1, or 2 (Butterworth)");
    command->add_option("--adc-bits", o->Bits, "ADC resolution, 8 to 16 bits (16)");
    command->add_option("--adc-range", o->RangeMv, "ADC full scale, +- this many mV (10)")->type_name("MV");
    command->add_option("--rate", o->Rate, "sampling rate (default INPUT's)")->type_name("HZ");
    command->add_option("--drift", o->DriftPpm, "the device's clock runs this fast (ppm, +- 1000)")
        ->type_name("PPM");
    command->add_option("--noise", o->NoiseMv, "Gaussian noise added, RMS (mV)")->type_name("MV");
    command->add_option("--seed", o->Seed, "seed of the noise (1)");
    command->footer("Example: pulx dut ecg:75 -o dut --gain-error V2=8% --delay 40 --low-pass 40 --rate 500");
    return {command, [o]() { return RunDut(*o); }};
}
