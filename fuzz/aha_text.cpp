// Fuzz target: the parser of AHA text records, on any bytes.
#include "loader_fuzz.h"
#include "loaders/aha.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzParser(ParseAHAText, data, size);
}
