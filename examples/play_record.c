/*
 * play_record: the smallest complete host application of libpulx.
 *
 * Connects the simulator, loads a WFDB record, plays it with a progress
 * callback for a few seconds (or to its end), and frees everything.
 *
 *     usage: play_record RECORD.hea [PORT] [SECONDS]
 *            PORT: number N of /dev/ttyACM<N>, -1 (default) for any port
 *            SECONDS: how long to play, default 10
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#endif

#include <pulx/pulx.h>

#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
static void SleepMs(unsigned ms)
{
    Sleep(ms);
}
#else
#include <time.h>
static void SleepMs(unsigned ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}
#endif

static const char *const kLeadNames[9] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6", "none"};

/* Called on a library thread for every played sample; prints one line per
 * second of output. The twelve values are I, II, III, aVR, aVL, aVF, V1..V6. */
static void OnSignal(double fTime, double fPosition, double *fSignal, bool bEnd)
{
    long sample = (long)(fTime * 1000.0 + 0.5);
    if (bEnd) {
        printf("end of output at %.1f s\n", fTime);
    } else if (sample % 1000 == 0) {
        printf("%5.1f s  position %6.1f s  I %+.3f  II %+.3f  V5 %+.3f mV\n", fTime, fPosition, fSignal[0],
               fSignal[1], fSignal[10]);
    }
    fflush(stdout);
}

/* Called on the library's receive thread when the device ran short of data;
 * it must not call into the library. */
static void OnDelay(int value)
{
    fprintf(stderr, "the device reported an underrun (%d)\n", value);
}

int main(int argc, char **argv)
{
    const char *path;
    int port = -1;
    double seconds = 10.0, waited = 0.0;
    MODEL_INFORMATION info;
    ECG_HEADER *header;
    long i;

    if (argc < 2) {
        fprintf(stderr, "usage: play_record RECORD.hea [PORT] [SECONDS]\n");
        return 2;
    }
    path = argv[1];
    if (argc > 2)
        port = atoi(argv[2]);
    if (argc > 3)
        seconds = atof(argv[3]);

    /* 1. Connect: wait up to 5 s for the simulator. */
    if (!PULXConnect(port, 5000)) {
        fprintf(stderr, "no PULX simulator found\n");
        return 1;
    }
    PULXGetDeviceInformation(&info);
    printf("connected: %.16s, serial %s\n", info.ModelName, PULXGetSerialNumber());

    /* 2. Load the record: its description, then all its samples. */
    header = PULXLoadMITHeader(path);
    if (header == NULL || !PULXLoadMITDatabase(header)) {
        fprintf(stderr, "cannot load the WFDB record %s\n", path);
        PULXFreeECGHeader(header);
        PULXFree();
        return 1;
    }
    printf("record %s: %ld signals at %ld Hz, %ld samples\n", header->RecordName, header->NumberOfSignals,
           header->SamplingFrequency, header->NumberOfSamples);
    for (i = 0; i < header->NumberOfSignals; ++i)
        printf("  %-15s -> %s\n", header->Signal[i].Description,
               kLeadNames[header->Signal[i].Lead <= LEAD_NONE ? header->Signal[i].Lead : LEAD_NONE]);

    /* 3. Play from the start; the callbacks report while it plays. */
    if (!PULXOutputWaveform(0, OnSignal, OnDelay)) {
        fprintf(stderr, "output did not start\n");
        PULXFreeECGHeader(header);
        PULXFree();
        return 1;
    }
    while (waited < seconds && PULXIsOutputting()) {
        SleepMs(100);
        waited += 0.1;
    }

    /* 4. Stop, and release the description and the device. */
    PULXStopOutput();
    PULXFreeECGHeader(header);
    PULXFree();
    printf("done\n");
    return 0;
}
