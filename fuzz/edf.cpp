// Fuzz target: the EDF header parser, the conversion plan, the WFDB header
// writer and the data-record reordering. The input is an EDF file; the data
// after its header is taken as data records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wfdb/edf2mit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EDF_HEADER* header = EDFParseHeader(data, size);
    if (header == nullptr) {
        return 0;
    }
    const size_t headerSize = EDF_FIXED_HEADER_SIZE + static_cast<size_t>(EDFSignalCount(header)) * EDF_SIGNAL_HEADER_SIZE;
    CalcSamplingFrequency(header);
    EDF_PLAN plan;
    if (EDFMakePlan(header, &plan)) {
        static FILE* sink = fopen("/dev/null", "w");
        EDFWriteHeader(sink, plan, "fuzz", plan.FramesPerRecord);
        const uint8_t* records = data + headerSize;
        const size_t available = size - headerSize;
        if (plan.RecordBytes <= available) {
            std::vector<unsigned char> frames(plan.RecordBytes);
            for (size_t at = 0; at + plan.RecordBytes <= available; at += plan.RecordBytes) {
                EDFFrameDataRecord(plan, records + at, frames.data());
                // Reordering keeps the bytes: the same sum either way.
                unsigned long a = 0;
                unsigned long b = 0;
                for (size_t i = 0; i < plan.RecordBytes; ++i) {
                    a += records[at + i];
                    b += frames[i];
                }
                if (a != b) {
                    abort();
                }
            }
        }
        EDFFreePlan(&plan);
    }
    free(header);
    return 0;
}
