// pulx sigamp: the amplitude of every signal of a WFDB record, in ADC units,
// as the noise stress test measures it (peak to peak about the normal beats
// of its annotation file R.atr, or RMS of windows without one).
#include "commands.h"
#include "source.h"
#include "tool_util.h"

#include "wfdb/header.h"
#include "wfdb/sigamp.h"

#include <cstdio>
#include <memory>

namespace {

int RunSigamp(const std::string& record)
{
    const std::string path = RecordHeaderPath(record);
    std::string error;
    WFDB_HEADER* header = OpenWfdbRecord(path, error);
    if (header == nullptr)
        return Fail(error);
    int count = 0;
    double* amplitudes = WFDBSignalAmplitudeEx(path.c_str(), &count);
    if (amplitudes == nullptr || count <= 0) {
        WFDBMemFree(amplitudes);
        WFDBFreeHeader(header);
        return Fail("cannot measure record '" + path + "'");
    }
    for (int i = 0; i < count && i < header->NumberOfSignals; ++i)
        std::printf("%d\t%s\t%.5f\n", i, header->Signal[i].Description, amplitudes[i]);
    WFDBMemFree(amplitudes);
    WFDBFreeHeader(header);
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddSigampCommand(CLI::App& app)
{
    auto record = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("sigamp", "Measure the amplitude of every signal of a WFDB record "
                                                     "(ADC units)");
    command->add_option("RECORD", *record, "header path, with or without .hea")->required();
    command->footer("One line per signal: index, description, amplitude (tab-separated). With an annotation "
                    "file R.atr\nbeside the header: peak to peak about normal beats; without: RMS of windows.\n"
                    "Example: pulx sigamp tests/data/wfdb/100");
    return {command, [record] { return RunSigamp(*record); }};
}
