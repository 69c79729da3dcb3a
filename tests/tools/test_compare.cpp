// pulx compare against recordings that pulx dut made with known faults, in
// each of the three formats a device writes: each fault is found and named,
// a clean recording passes; and what is wrong in an aECG document is named.
#include "tool_checks.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

namespace {

constexpr double kPi = 3.14159265358979323846;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// What a case checks in the figures of every lead compared.
using LEAD_CHECK = std::function<void(const nlohmann::json& lead)>;

struct COMPARE_CASE {
    const char* Name;
    const char* Played;
    std::vector<std::string> Device;  // options of pulx dut
    std::vector<std::string> Compare; // options of pulx compare
    int Status;
    std::vector<std::string> Failures; // exactly these; empty: any (for a status 1 named by Named)
    const char* Named;                 // a failure that must be among them; null for none
    LEAD_CHECK Check;
    double DriftPpm;                   // of the recording's clock, to within 10 ppm
    int Compared;                      // leads (III is flat when I and II play the same sine)
};

const COMPARE_CASE kCases[] = {
    {"clean", "ecg:75", {"--noise", "0.005", "--seed", "7"}, {}, 0, {}, nullptr,
     [](const nlohmann::json& lead) {
         EXPECT_LT(std::fabs(lead["gain_error_percent"].get<double>()), 0.5) << lead;
         EXPECT_LT(std::fabs(lead["delay_ms"].get<double>()), 0.1) << lead;
         // 5 uV on each recorded lead; the derived ones take it from I and II.
         EXPECT_GT(lead["noise_mv"].get<double>(), 0.003) << lead;
         EXPECT_LT(lead["noise_mv"].get<double>(), 0.008) << lead;
     },
     0, 12},
    {"8 % gain on V2", "ecg:75", {"--gain-error", "V2=8%"}, {}, 1, {"V2: gain error +8.0 % (tolerance 5 %)"},
     nullptr,
     [](const nlohmann::json& lead) {
         const double expected = lead["lead"] == "V2" ? 8.0 : 0.0;
         EXPECT_NEAR(lead["gain_error_percent"].get<double>(), expected, 0.1) << lead;
     },
     0, 12},
    // A first-order low-pass delays the low frequencies of an ECG by
    // 1 / (2 pi fc) on top of the device's own delay.
    {"40 ms delay and a 40 Hz low-pass", "ecg:75", {"--delay", "40", "--low-pass", "40"},
     {"--expected-delay", "44ms", "--delay-tolerance", "1ms", "--gain-tolerance", "10%", "--noise-tolerance",
      "0.2mV"},
     0, {}, nullptr,
     [](const nlohmann::json& lead) {
         EXPECT_NEAR(lead["delay_ms"].get<double>(), 40 + 1000 / (2 * kPi * 40), 1.0) << lead;
     },
     0, 12},
    // At its corner the low-pass passes 1/sqrt(2) and delays a sine by an
    // eighth of its period.
    {"amplitude response at 40 Hz", "sine:40:1", {"--delay", "40", "--low-pass", "40"},
     {"--expected-delay", "43ms", "--delay-tolerance", "1ms", "--gain-tolerance", "50%"}, 1, {},
     "I: amplitude response 70.7 % at 40 Hz (tolerance 5 %)",
     [](const nlohmann::json& lead) {
         EXPECT_NEAR(lead["response"].get<double>(), std::sqrt(0.5), 0.02 * std::sqrt(0.5)) << lead;
         EXPECT_NEAR(lead["delay_ms"].get<double>(), 40 + 1000.0 / 40 / 8, 1.0) << lead;
     },
     0, 11},
    {"500 Hz on a clock 100 ppm fast", "ecg:75", {"--rate", "500", "--drift", "100"}, {}, 0, {}, nullptr,
     [](const nlohmann::json& lead) {
         EXPECT_LT(std::fabs(lead["gain_error_percent"].get<double>()), 0.5) << lead;
         EXPECT_LT(std::fabs(lead["delay_ms"].get<double>()), 1.0) << lead;
     },
     100, 12},
    // A device that records II and III: I and the augmented leads are
    // derived from them.
    {"II, III and V2 recorded", "ecg:75", {"--leads", "II,III,V2"}, {}, 0, {}, nullptr,
     [](const nlohmann::json& lead) {
         EXPECT_LT(std::fabs(lead["gain_error_percent"].get<double>()), 0.5) << lead;
         EXPECT_EQ(lead.contains("note"), lead["lead"] == "I") << lead;
     },
     0, 7},
};

const char* const kRecordings[] = {"dut.hea", "dut.edf", "dut.xml"};

TEST(Compare, FindsEachFaultTheDeviceWasGivenInEveryFormat)
{
    for (const COMPARE_CASE& c : kCases) {
        CScratchDir dir;
        std::vector<std::string> dut{"dut", c.Played, "--seconds", "10", "-o", dir.File("dut")};
        dut.insert(dut.end(), c.Device.begin(), c.Device.end());
        ASSERT_TRUE(Succeeded(RunTool(dut))) << c.Name;
        for (const char* recording : kRecordings) {
            SCOPED_TRACE(std::string(c.Name) + ", " + recording);
            std::vector<std::string> compare{"compare", c.Played, dir.File(recording), "--json", "-"};
            compare.insert(compare.end(), c.Compare.begin(), c.Compare.end());
            const TOOL_RESULT result = RunTool(compare);
            ASSERT_EQ(result.ExitStatus, c.Status) << result.Err;
            const nlohmann::json json = nlohmann::json::parse(result.Out);
            const std::vector<std::string> failures = json["failures"];
            if (c.Status == 0 || !c.Failures.empty()) {
                EXPECT_EQ(failures, c.Failures);
            }
            if (c.Named != nullptr) {
                EXPECT_NE(std::find(failures.begin(), failures.end(), c.Named), failures.end()) << json["failures"];
            }
            if (c.Status == 1) {
                // The first failure is named on standard error.
                EXPECT_TRUE(Contains(result.Err, "pulx: the recording fails ")) << result.Err;
                EXPECT_TRUE(Contains(result.Err, failures.front())) << result.Err;
            }
            EXPECT_NEAR(json["drift_ppm"].get<double>(), c.DriftPpm, 10.0);
            int compared = 0;
            for (const nlohmann::json& lead : json["leads"]) {
                if (lead["compared"].get<bool>()) {
                    ++compared;
                    c.Check(lead);
                }
            }
            EXPECT_EQ(compared, c.Compared);
        }
    }
}

// What the virtual simulator played, as its capture, against a device that
// recorded V2 8 % too high.
TEST(Compare, ACaptureOfTheVirtualSimulatorAsWhatWasPlayed)
{
    CScratchDir dir;
    ASSERT_TRUE(Succeeded(RunTool({"play", "ecg:75", "--seconds", "3", "--sim", "--sim-capture", dir.File("cap")})));
    ASSERT_TRUE(Succeeded(RunTool({"dut", dir.File("cap.hea"), "-o", dir.File("dut"), "--gain-error", "V2=8%",
                                   "--rate", "500", "--write", "edf"})));
    const TOOL_RESULT result = RunTool({"compare", dir.File("cap.hea"), dir.File("dut.edf")});
    EXPECT_EQ(result.ExitStatus, 1) << result.Err;
    EXPECT_TRUE(Contains(result.Out, "V2: gain error +8.0 % (tolerance 5 %)\n")) << result.Out;
    EXPECT_TRUE(Contains(result.Out, "verdict: failed\n")) << result.Out;
    EXPECT_TRUE(Contains(result.Err, "pulx: the recording fails 1 figure: V2: gain error +8.0 % (tolerance 5 %)"))
        << result.Err;
}

TEST(Compare, ThePlotShowsWhereTheTracesDiffer)
{
    CScratchDir dir;
    ASSERT_TRUE(Succeeded(RunTool({"dut", "ecg:75", "--seconds", "4", "-o", dir.File("dut"), "--gain-error",
                                   "V2=8%", "--write", "wfdb"})));
    const TOOL_RESULT result = RunTool({"compare", "ecg:75", dir.File("dut.hea"), "--plot", dir.File("v2.png")});
    EXPECT_EQ(result.ExitStatus, 1) << result.Err;
    EXPECT_EQ(ReadWholeFile(dir.File("v2.png")).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
}

struct AECG_CASE {
    const char* Name;
    std::string Text;
    const char* Reason;
};

std::string Document(const std::string& sequences)
{
    return "<?xml version=\"1.0\"?><AnnotatedECG xmlns=\"urn:hl7-org:v3\"><component><series><component>"
           "<sequenceSet>" +
           sequences + "</sequenceSet></component></series></component></AnnotatedECG>";
}

std::string Time(const std::string& increment)
{
    return "<component><sequence><code code=\"TIME_RELATIVE\"/><value>" + increment +
           "</value></sequence></component>";
}

std::string Lead(const std::string& code, const std::string& scale, const std::string& digits)
{
    return "<component><sequence><code code=\"" + code + "\"/><value><origin value=\"0\" unit=\"uV\"/>" + scale +
           "<digits>" + digits + "</digits></value></sequence></component>";
}

const std::string kMs = "<increment value=\"1\" unit=\"ms\"/>";
const std::string kScale = "<scale value=\"5\" unit=\"uV\"/>";

TEST(Compare, WhatIsWrongInAnAecgDocumentIsNamed)
{
    const AECG_CASE cases[] = {
        {"not XML", "<AnnotatedECG><series>", "not XML: "},
        {"another root", "<?xml version=\"1.0\"?><html/>",
         "not an HL7 aECG document: the root element is 'html', not 'AnnotatedECG'"},
        {"no series", "<AnnotatedECG/>", "the aECG document has no series"},
        {"no time", Document(Lead("MDC_ECG_LEAD_I", kScale, "1 2")),
         "the sequence set has no time sequence (TIME_ABSOLUTE or TIME_RELATIVE)"},
        {"increment unit", Document(Time("<increment value=\"1\" unit=\"h\"/>")),
         "time sequence TIME_RELATIVE: the increment's unit 'h' is not s or ms"},
        {"increment zero", Document(Time("<increment value=\"0\" unit=\"s\"/>")),
         "time sequence TIME_RELATIVE: the increment '0' is not a positive number"},
        {"bad digit", Document(Time(kMs) + Lead("MDC_ECG_LEAD_II", kScale, "1 2 x3")),
         "sequence MDC_ECG_LEAD_II: digit 3 'x3' is not a whole number"},
        {"scale unit", Document(Time(kMs) + Lead("MDC_ECG_LEAD_II", "<scale value=\"5\" unit=\"mmHg\"/>", "1")),
         "sequence MDC_ECG_LEAD_II: the scale's unit 'mmHg' is not V, mV or uV"},
        {"no scale", Document(Time(kMs) + Lead("MDC_ECG_LEAD_II", "", "1")),
         "sequence MDC_ECG_LEAD_II: the scale is missing"},
        {"lengths", Document(Time(kMs) + Lead("MDC_ECG_LEAD_I", kScale, "1 2 3") + Lead("MDC_ECG_LEAD_II", kScale, "1 2")),
         "sequence MDC_ECG_LEAD_II holds 2 samples, MDC_ECG_LEAD_I 3"},
        {"no lead named", Document(Time(kMs) + Lead("MDC_ECG_LEAD_X", kScale, "1 2")),
         "holds no signal named as a lead (I, II, III, aVR, aVL, aVF, V1..V6)"},
    };
    CScratchDir dir;
    for (const AECG_CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.File("bad.xml");
        std::ofstream(path) << c.Text;
        EXPECT_TRUE(FailedWithOneLine(RunTool({"compare", "ecg:75", path}), 1, c.Reason));
    }
}

} // namespace
