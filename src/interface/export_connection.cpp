// Exported functions of the connection family: each calls the connection
// manager, which takes the API lock itself for the parts that need it and
// waits without it.
#include <pulx/pulx.h>

#include "interface/connection.h"
#include "platform/trace.h"

extern "C" {

PULX_API bool PULXInit(PULX_CONNECTION_CALLBACK cb)
{
    TraceClearFailure();
    g_nPortNumber.store(-1); // every port
    return DoInit(cb);
}

PULX_API bool PULXConnect(int port, unsigned int timeoutMs)
{
    TraceClearFailure();
    return DoConnect(port, timeoutMs);
}

PULX_API void PULXFree(void)
{
    DoFree();
}

} // extern "C"
