// The WFDB toolkit's long runs: the noise stress test of record 100 (30 min
// 5 s at 360 Hz, two signals) with one noise record, its peak memory for
// records of 5 and 30 minutes (each run in a child process of its own, so the
// figure is that run's alone), and the amplitude measurement of record 100
// with its reference annotations.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../tests/unit/wfdb/toolkit_files.h"
#include "wfdb/nst.h"
#include "wfdb/sigamp.h"

namespace {

const std::string kRecord100 = std::string(PULX_TEST_DATA) + "/wfdb/100";

// A temporary folder with a five-minute noise record and inputs of 5 and 30
// minutes made of record 100's first frames.
struct FILES {
    CTempFolder Folder;
    std::string Noise;

    FILES()
    {
        Noise = WriteNoiseRecord(Folder, "noise", 360L * 300);
        WriteInput("r5", 5);
        WriteInput("r30", 30);
    }

    // The first minutes of record 100 as its own record (3 bytes a frame).
    void WriteInput(const std::string& name, long minutes)
    {
        const long frames = minutes * 60 * 360;
        std::ifstream in(kRecord100 + ".dat", std::ios::binary);
        std::ofstream out(Folder.Path(name + ".dat"), std::ios::binary);
        std::vector<char> block(65536);
        long left = frames * 3;
        while (left > 0 && in) {
            const long n = left < static_cast<long>(block.size()) ? left : static_cast<long>(block.size());
            in.read(block.data(), n);
            out.write(block.data(), in.gcount());
            left -= in.gcount();
        }
        Folder.Write(name + ".hea", name + " 2 360 " + std::to_string(frames) + "\n" + name +
                                        ".dat 212 200 11 1024 995 0 0 MLII\n" + name + ".dat 212 200 11 1024 1011 0 0 V5\n");
    }
};

FILES& Files()
{
    static FILES files;
    return files;
}

void BM_NoiseStressTest_Record100(benchmark::State& state)
{
    FILES& files = Files();
    const std::string output = files.Folder.Path("out");
    for (auto _ : state) {
        if (!WFDBNoiseTest(kRecord100.c_str(), files.Noise.c_str(), output.c_str(), 6)) {
            state.SkipWithError("the stress test failed");
            break;
        }
    }
    state.counters["frames/s"] = benchmark::Counter(650000.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NoiseStressTest_Record100)->Unit(benchmark::kMillisecond);

// Peak resident memory of one stress-test run on an input of range(0)
// minutes, measured in a child process that does nothing else.
void BM_NoiseStressTest_PeakMemory(benchmark::State& state)
{
    FILES& files = Files();
    const std::string input = files.Folder.Path("r" + std::to_string(state.range(0)));
    const std::string output = files.Folder.Path("peak" + std::to_string(state.range(0)));
    long peak = 0;
    long idle = 0;
    for (auto _ : state) {
        for (int run = 0; run < 2; ++run) {
            const pid_t child = fork();
            if (child == 0) {
                // run 0 measures the child without the test, run 1 with it.
                bool ok = run == 0 || WFDBNoiseTest(input.c_str(), files.Noise.c_str(), output.c_str(), 6);
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            struct rusage usage;
            if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0) {
                state.SkipWithError("the child run failed");
                return;
            }
            (run == 0 ? idle : peak) = usage.ru_maxrss;
        }
    }
    state.counters["peak_rss_kB"] = static_cast<double>(peak);
    state.counters["rss_above_idle_kB"] = static_cast<double>(peak - idle);
}
BENCHMARK(BM_NoiseStressTest_PeakMemory)->Arg(5)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SignalAmplitude_Record100(benchmark::State& state)
{
    const std::string header = kRecord100 + ".hea";
    double amplitude[2] = {0, 0};
    for (auto _ : state) {
        int count = 0;
        double* values = WFDBSignalAmplitudeEx(header.c_str(), &count);
        if (values == nullptr || count != 2) {
            state.SkipWithError("record 100 cannot be measured");
            break;
        }
        amplitude[0] = values[0];
        amplitude[1] = values[1];
        WFDBMemFree(values);
    }
    state.counters["MLII_units"] = amplitude[0];
    state.counters["V5_units"] = amplitude[1];
}
BENCHMARK(BM_SignalAmplitude_Record100)->Unit(benchmark::kMillisecond);

} // namespace
