// Fuzz target: the parser of CSE text records, on any bytes.
#include "loader_fuzz.h"
#include "loaders/cse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzParser(ParseCSEText, data, size);
}
