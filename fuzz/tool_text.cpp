// Fuzz target: the pulx tool's parsers of outside text, a time argument, the
// signal lines of header text and the kind of a text record, on the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "record_files.h"
#include "tool_util.h"

// Runs three separate checks over the input: time argument, record kind, header signal lines. A
// broken rule traps, which the fuzzer reports as a crash; refused input simply moves on to the
// next check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    TIME_ARGUMENT time;
    std::string error;
    if (ParseTimeArgument(std::string(text, size), time, error)) {
        // The seconds range sits inside a negation so that a NaN, which fails both comparisons,
        // traps too. Seconds may be negative, samples may not.
        if ((!time.IsSample && !(time.Seconds >= -kMaxTimeSeconds && time.Seconds <= kMaxTimeSeconds)) ||
            (time.IsSample && (time.Sample < 0 || time.Sample > kMaxTimeSample))) {
            __builtin_trap();
        }
        double seconds = 0;
        long long sample = 0;
        // Rate 0 tries the conversions without a usable sampling rate; formatting runs only when
        // both accept the rate, so sample has been converted by then.
        for (double rate : {0.0, 1.0, 360.0, 1e6}) {
            if (TimeArgumentSeconds(time, rate, seconds) && TimeArgumentSamples(time, rate, sample)) {
                (void)FormatElapsedTime(sample, rate);
            }
        }
    } else if (error.empty()) {
        __builtin_trap(); // a refusal gives its reason
    }

    const TEXT_RECORD_KIND kind = SniffTextRecord(text, size);
    if (kind != TEXT_RECORD_NEITHER && kind != TEXT_RECORD_AHA && kind != TEXT_RECORD_MAKER &&
        kind != TEXT_RECORD_BOTH) {
        __builtin_trap();
    }

    const std::vector<HEADER_SIGNAL_LINE> lines = ParseHeaderSignalLines(text, size);
    WFDB_HEADER* header = WFDBParseHeader(text, size);
    if (header != nullptr) {
        const std::vector<std::string> units = SignalUnits(lines, *header);
        // A negative count must give an empty list; cast directly, -1 would become the largest
        // size_t.
        if (units.size() != size_t(header->NumberOfSignals > 0 ? header->NumberOfSignals : 0)) {
            __builtin_trap();
        }
        for (const std::string& unit : units) {
            if (unit.empty() || unit.size() > 255) {
                __builtin_trap();
            }
        }
        for (const HEADER_SIGNAL_LINE& line : OtherFileSignalLines(lines, *header)) {
            // Signal[0] is read only when a line was returned, and that line must name a different
            // file.
            if (line.FileName == header->Signal[0].FileName) {
                __builtin_trap();
            }
        }
        WFDBFreeHeader(header);
    }
    return 0;
}
