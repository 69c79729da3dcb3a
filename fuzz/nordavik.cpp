// Fuzz target: the parser of records of the maker's format, on any bytes.
#include "loader_fuzz.h"
#include "loaders/nordavik.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzParser(ParseNordavik, data, size);
}
