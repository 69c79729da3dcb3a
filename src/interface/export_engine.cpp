// Exported functions of the record description, MIT loading, generators,
// preview and the output switches: each takes the API lock and calls one
// engine operation.
#include <pulx/pulx.h>

#include <cstdint>
#include <cstring>

#include "engine/generators.h"
#include "engine/output.h"
#include "engine/preview.h"
#include "engine/record.h"
#include "interface/api.h"
#include "loaders/mit.h"
#include "platform/trace.h"

namespace {

// The shape as the host passed it: a C host may pass any 32-bit value, which
// is read as an integer, never as the enumeration.
int ShapeValue(const WAVEFORM_TYPE& shape)
{
    int32_t value = 0;
    // Copies exactly four bytes, so the enumeration must occupy at least that many. Values outside
    // it arrive unchanged at the engine, which has to judge them.
    std::memcpy(&value, &shape, sizeof value);
    return value;
}

} // namespace

extern "C" {

PULX_API void PULXUpdateECGHeaderMappingLead(ECG_HEADER* header)
{
    CAutoCriticalSection lock(g_APICriticalSection);
    UpdateMappingLead(header);
}

PULX_API void PULXFreeECGHeader(ECG_HEADER* header)
{
    // Tested before the lock is taken, so a null header returns at once even while another thread
    // is inside the library.
    if (header == nullptr) {
        return;
    }
    CAutoCriticalSection lock(g_APICriticalSection);
    FreeECGHeader(header);
}

PULX_API ECG_HEADER* PULXLoadMITHeader(const char* path)
{
    // Cleared before the loader runs, so that a failure text found after the call comes from this
    // call and not from an earlier one.
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    return LoadMITHeader(path);
}

PULX_API bool PULXLoadMITDatabase(ECG_HEADER* header)
{
    TraceClearFailure();
    if (header == nullptr) {
        PULX_TRACE_ERROR("no header (null)");
        return false;
    }
    CAutoCriticalSection lock(g_APICriticalSection);
    // Only a result of exactly 1 counts as success; 0 and every other value, non-zero ones
    // included, reach the host as false.
    return LoadMITDatabase(header) == 1;
}

PULX_API bool PULXLoadWaveform(WAVEFORM_TYPE shape, double frequency, double amplitude)
{
    TraceClearFailure();
    // Both checks work on this function's own parameters, ahead of the lock. Their outcome is not
    // tested here, so the load below is attempted in every case and its result alone decides what
    // the host gets.
    ValidateFrequency(frequency);
    ValidateAmplitude(amplitude);
    CAutoCriticalSection lock(g_APICriticalSection);
    // The result is computed before the guard is destroyed, so the whole load runs under the lock.
    return LoadWaveform(ShapeValue(shape), frequency, amplitude);
}

PULX_API bool PULXLoadWaveformRectanglePulse(int pulseWidth, double frequency, double amplitude)
{
    TraceClearFailure();
    ValidateFrequency(frequency);
    ValidateAmplitude(amplitude);
    CAutoCriticalSection lock(g_APICriticalSection);
    // pulseWidth is handed on as the host gave it; only frequency and amplitude pass through a
    // check here.
    return LoadWaveformRectanglePulse(pulseWidth, frequency, amplitude);
}

PULX_API bool PULXLoadWaveformTrianglePulse(int pulseWidth, double frequency, double amplitude)
{
    TraceClearFailure();
    ValidateFrequency(frequency);
    ValidateAmplitude(amplitude);
    CAutoCriticalSection lock(g_APICriticalSection);
    return LoadWaveformTrianglePulse(pulseWidth, frequency, amplitude);
}

PULX_API bool PULXLoadWaveformCalibrationMode(double frequency, double amplitude)
{
    TraceClearFailure();
    ValidateFrequency(frequency);
    ValidateAmplitude(amplitude);
    CAutoCriticalSection lock(g_APICriticalSection);
    return LoadWaveformCalibrationMode(frequency, amplitude);
}

PULX_API bool PULXLoadWaveformAutoCalibrationMode(void)
{
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    return LoadWaveformAutoCalibrationMode();
}

PULX_API bool PULXLoadWaveformEx(WAVEFORM_TYPE shape, double frequency, double* amplitudes)
{
    TraceClearFailure();
    ValidateFrequency(frequency);
    // A null array skips the checks but is still passed on, leaving the answer to LoadWaveformEx.
    // Otherwise the host must supply at least eight doubles, since indexes 0 to 7 are read, and
    // must not change them from another thread during the call.
    if (amplitudes != nullptr) {
        for (int i = 0; i < 8; ++i) {
            ValidateAmplitude(amplitudes[i]);
        }
    }
    CAutoCriticalSection lock(g_APICriticalSection);
    return LoadWaveformEx(ShapeValue(shape), frequency, amplitudes);
}

PULX_API bool PULXGetWaveformSignal(int startSecond, int seconds, PULX_PREVIEW_CALLBACK cb)
{
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    // Any call to cb made before this returns runs with the API lock held, so a slow callback
    // holds up other threads that call functions needing the lock.
    return GetWaveformSignal(startSecond, seconds, cb);
}

PULX_API void PULXEnableLoop(bool enable)
{
    // No failure text is cleared here, so a host can flip this switch after a failed load and
    // still read the reason.
    CAutoCriticalSection lock(g_APICriticalSection);
    SetOutputLoop(enable);
}

PULX_API void PULXEnableNoise(bool enable)
{
    CAutoCriticalSection lock(g_APICriticalSection);
    EnableNoise(enable);
}

PULX_API bool PULXIsOutputting(void)
{
    // The one export that takes no API lock: it reads a flag, and a host
    // that restarts output (from its report callback, say) holds the lock
    // for the stop and the start's device exchange.
    return IsOutputting();
}

} // extern "C"
