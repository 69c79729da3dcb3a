/* The public header compiles as strict C99 and its layout checks hold. */
#include <pulx/pulx.h>

int pulx_abi_c99_probe(void)
{
    ECG_HEADER header;
    MODEL_INFORMATION info;
    (void)header;
    (void)info;
    return (int)sizeof(ECG_HEADER) + (int)LEAD_NONE + (int)CTSCSE_NOISE_NONE + (int)CTSCSE_DB_COUNT;
}
