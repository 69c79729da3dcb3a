// The floor of a read of a record: its signal file decoded whole with the
// library's own format decoder, in physical units.
#pragma once

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "wfdb/header.h"
#include "wfdb/signal.h"

// Opens the record of header path headerPath (its signal file in folder),
// reads every frame framesPerCall at a time into values, returns the number
// of frames read (0 when the record cannot be opened).
inline long DecodeRecord(const std::string& folder, const std::string& headerPath, int framesPerCall,
                         std::vector<double>& values)
{
    WFDB_HEADER* header = WFDBReadHeader(headerPath.c_str());
    if (header == nullptr || !WFDBLoadSignal(folder.c_str(), header)) {
        WFDBFreeHeader(header);
        return 0;
    }
    values.resize(static_cast<size_t>(framesPerCall) * static_cast<size_t>(header->NumberOfSignals));
    long frames = 0;
    int got;
    while ((got = WFDBNextSample(header, values.data(), framesPerCall)) > 0) {
        frames += got;
        benchmark::DoNotOptimize(values.data());
    }
    WFDBFreeHeader(header);
    return frames;
}
