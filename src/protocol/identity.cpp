#include "protocol/identity.h"

#include "device/fixed_paths.h"

unsigned char g_DeviceHWInfo[64];
int g_bIsISPSupported;
int g_nDACBit;
char g_strHWInfo[32];
char g_strSerialNumber[32];
char g_szDACFilePath[256];

namespace {
bool IsSafeSerialText(const char* text)
{
    if (text[0] == '\0')
        return false;
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
        if (!ok)
            return false;
    }
    return true;
}
} // namespace

const char* GetDACFilePath()
{
    g_szDACFilePath[0] = '\0';
    if (IsSafeSerialText(g_strSerialNumber))
        FormatFixedPath(g_szDACFilePath, sizeof g_szDACFilePath, DACFilePattern(), g_strSerialNumber);
    return g_szDACFilePath;
}
