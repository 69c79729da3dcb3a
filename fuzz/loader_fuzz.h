// What every loader fuzz target checks: the parser accepts or refuses any
// bytes without a fault, and an accepted record holds exactly its count of
// finite samples per channel.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "loaders/parsed_record.h"

inline int FuzzParser(FileParser parser, const uint8_t* data, size_t size)
{
    PARSED_RECORD record;
    if (!parser(data, size, record)) {
        return 0;
    }
    if ((record.SampleCount == 0) != (record.Samples == nullptr)) {
        std::abort();
    }
    for (int c = 0; c < record.NumberOfChannels; ++c) {
        for (uint64_t i = 0; i < record.SampleCount; ++i) {
            if (!std::isfinite(record.Channel(c)[i])) {
                std::abort();
            }
        }
    }
    return 0;
}
