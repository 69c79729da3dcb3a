// pulx list: the records and noise signals of the built-in atlas.
#include "commands.h"
#include "reference.h"
#include "source.h"
#include "tool_util.h"

#include <pulx/pulx.h>

#include <cstdio>
#include <memory>

namespace {

// The reference values of a record under its line: the intervals, then
// each lead's R and S.
void PrintReference(int record)
{
    const RECORD_REFERENCE reference = AtlasReference(record);
    std::printf("      %s\n", DescribeReferenceTimes(reference).c_str());
    // Kinds other than REFERENCE_MODEL stop after the line of times; only a model goes on to the R
    // and S values.
    if (reference.Kind != REFERENCE_MODEL) {
        return;
    }
    std::string line = "      R/S mV:";
    // The index serves both g_szLeadNames and Leads, so both must hold the leads in the same
    // order.
    for (size_t lead = 0; lead < reference.Leads.size(); ++lead) {
        line += std::string(" ") + g_szLeadNames[lead] + " " + DescribeLeadReference(reference.Leads[lead]);
    }
    std::printf("%s\n", line.c_str());
}

int RunList(bool details)
{
    std::printf("Atlas records (atlas:NAME or atlas:NUMBER), eight leads at 1000 Hz, each stored segment played "
                "ten times:\n");
    std::printf("%4s  %-10s %8s %9s\n", "no", "name", "samples", "length");
    for (int i = 0; i < CTSCSE_DB_COUNT; ++i) {
        // Each record is loaded only for its line and freed before the next. A refused record ends
        // the command, with the lines before it already printed.
        ECG_HEADER* header = PULXLoadDatabaseCTS_CSE(CTSCSE_Database(i), CTSCSE_NOISE_NONE);
        if (header == nullptr) {
            return Fail("the library refused atlas record " + std::to_string(i));
        }
        // The guard avoids a division by zero: 10000 samples at 1000 Hz give 10.0 s, a frequency
        // of 0 gives 0.0 s.
        const double seconds =
            header->SamplingFrequency > 0 ? double(header->NumberOfSamples) / double(header->SamplingFrequency) : 0;
        std::printf("%4d  %-10s %8ld %7.1f s\n", i, header->RecordName, header->NumberOfSamples, seconds);
        // RecordName belongs to the header, so this must come after the line that prints it.
        // PrintReference looks the record up by its number and does not need the header.
        PULXFreeECGHeader(header);
        if (details) {
            PrintReference(i);
        }
    }
    std::printf("\nNoise signals (atlas:NAME+NOISE), 1000 Hz, repeated through the output:\n");
    std::printf("%4s  %-10s %8s %9s\n", "no", "name", "samples", "length");
    for (int i = 0; i < kNoiseSignalCount; ++i) {
        // The sample count is derived from the length at the fixed 1000 Hz of the noise signals:
        // 10 seconds would show as 10000.
        std::printf("%4d  %-10s %8d %7.1f s\n", i, AtlasNoiseName(i), int(kNoiseSignalSeconds * 1000),
                    kNoiseSignalSeconds);
    }
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddListCommand(CLI::App& app)
{
    CLI::App* command = app.add_subcommand("list", "List the built-in atlas records and noise signals");
    // Shared for the same reason as an options struct: CLI11 writes the flag through a reference
    // during the parse, when this function is long done, and the lambda reads it afterwards.
    auto details = std::make_shared<bool>(false);
    command->add_flag("--details", *details,
                      "show each record's reference values from its synthetic model: heart rate, P, PR, QRS and "
                      "QT durations, R and S of every lead (unknown for a licensed atlas)");
    command->footer("Example: pulx list | grep CAL    (or: pulx list --details)");
    return {command, [details] { return RunList(*details); }};
}
