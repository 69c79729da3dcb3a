// Exported functions of the connection family: each calls the connection
// manager, which takes the API lock itself for the parts that need it and
// waits without it.
#include <pulx/pulx.h>

#include "interface/connection.h"

extern "C" {

PULX_API bool PULXInit(PULX_CONNECTION_CALLBACK cb)
{
    g_nPortNumber.store(-1); // every port
    return DoInit(cb);
}

PULX_API bool PULXConnect(int port, unsigned int timeoutMs)
{
    return DoConnect(port, timeoutMs);
}

PULX_API void PULXFree(void)
{
    DoFree();
}

} // extern "C"
