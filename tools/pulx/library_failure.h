// The library's reason for its last failure on this thread, for the tool's
// messages. Apart from tool_util, which the tool's tests build on its own,
// because it reaches into the library.
#pragma once

#include <string>

// Why the library failed, for a message: the reason it recorded for the
// exported function this thread called last (platform/trace.h; every
// exported function that can fail clears it first), or fallback when it
// recorded none. After a direct call of an internal operation, which clears
// nothing, call ForgetLibraryFailure before it. Example:
//   ECG_HEADER* header = PULXLoadMITHeader(path.c_str());
//   if (header == nullptr)
//       return Fail(LibraryFailure("cannot load the WFDB header '" + path + "'"));
std::string LibraryFailure(const std::string& fallback);
void ForgetLibraryFailure();
