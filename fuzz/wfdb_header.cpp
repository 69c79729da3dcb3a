// Fuzz target: WFDB header text in, header out (or null), the header as
// written (WFDBParseHeaderText), and one signal line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "wfdb/header.h"
#include "wfdb/signal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::string reason;
    WFDB_HEADER* header = WFDBParseHeader(text, size, &reason);
    if (header != nullptr) {
        // A header that reads has no reason against it, and a frequency.
        if (!reason.empty() || header->SamplingFrequency < 0 || header->NumberOfSignals < 0 || strnlen(header->RecordName, 256) > 255 ||
            strnlen(header->BaseTime, 16) > 15 || strnlen(header->BaseDate, 16) > 15 ||
            strchr(header->RecordName, '/') != nullptr || header->Reserved.SignalState == nullptr) {
            __builtin_trap();
        }
        for (long i = 0; i < header->NumberOfSignals; ++i) {
            const WFDB_SIGNAL& signal = header->Signal[i];
            if (signal.SamplesPerFrame < 1 || signal.Skew < 0 || signal.ByteOffset < 0 || signal.ADCGain == 0 ||
                strnlen(signal.Description, 16) > 15 || strstr(signal.FileName, ".dat") == nullptr) {
                __builtin_trap();
            }
        }
        (void)GetRecordTime(header);
        (void)WFDBFrameSize(header);
        (void)GetSignalHandler(header);
        WFDBFreeHeader(header);
    }
    // The text as written: refused with a reason, or every signal line kept
    // with the values the reader above gives the lines it keeps.
    WFDB_HEADER_TEXT written;
    std::string why;
    if (WFDBParseHeaderText(text, size, &written, &why)) {
        if (written.Signals < 0 || (written.Segments == 0 && static_cast<long>(written.SignalLines.size()) != written.Signals)) {
            __builtin_trap();
        }
        for (const WFDB_SIGNAL_TEXT& line : written.SignalLines) {
            if (line.Signal.SamplesPerFrame < 1 || line.Signal.ADCGain == 0 || line.WrittenSkew < 0 ||
                line.FileName.compare(0, 255, line.Signal.FileName) != 0) {
                __builtin_trap();
            }
        }
    } else if (why.empty()) {
        __builtin_trap();
    }
    const std::string line(text, size); // terminated copy for the single-line parser
    WFDB_SIGNAL signal;
    memset(&signal, 0, sizeof(signal));
    ReadHeaderSignal(line.c_str(), &signal);
    return 0;
}
