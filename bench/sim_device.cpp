// What the virtual simulator spends per burst: decoding 50 packets and taking
// a burst through the whole device (parser, checks, FIFO, clock). A burst
// lasts 250 ms at 1000 frames per second, so these must stay far below that.
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/sim_device.h"

namespace {

std::vector<uint8_t> Burst(uint8_t counter)
{
    std::vector<uint8_t> burst(SIM_BURST_SIZE, 0);
    for (size_t p = 0; p < SIM_PACKETS_PER_BURST; ++p) {
        uint8_t* packet = burst.data() + p * SIM_PACKET_SIZE;
        packet[0] = 0x01;
        packet[1] = static_cast<uint8_t>(counter + p);
        packet[2] = p == SIM_MARKER_PACKET ? SIM_BURST_MARKER : 0;
        for (size_t i = 4; i < SIM_PACKET_SIZE; ++i) {
            packet[i] = static_cast<uint8_t>(i * 37 + p);
        }
    }
    return burst;
}

void DecodeBurst(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    std::vector<uint8_t> burst = Burst(0);
    SIM_PACKET packet;
    for (auto _ : state) {
        for (size_t p = 0; p < SIM_PACKETS_PER_BURST; ++p) {
            SimDecodePacket(burst.data() + p * SIM_PACKET_SIZE, SIM_PACKET_SIZE, bits, &packet);
            benchmark::DoNotOptimize(packet);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(SIM_PACKETS_PER_BURST));
}
BENCHMARK(DecodeBurst)->Arg(12)->Arg(16);

void DeviceTakesABurst(benchmark::State& state)
{
    SIM_CONFIG config;
    config.CaptureLimit = 0;
    CSimDevice device(config);
    const uint8_t start[] = {0x00, 0xE8, 0xDF, 0x05};
    int64_t now = 1000000000;
    device.Receive(start, sizeof(start), now);
    std::vector<uint8_t> out;
    uint8_t counter = 0;
    for (auto _ : state) {
        std::vector<uint8_t> burst = Burst(counter);
        counter = static_cast<uint8_t>(counter + SIM_PACKETS_PER_BURST);
        for (size_t done = 0; done < burst.size();) {
            done += device.Receive(burst.data() + done, burst.size() - done, now);
            now += 1000000; // the clock runs on so the FIFO drains
            device.Tick(now);
        }
        now += 250000000;
        device.Tick(now);
        device.TakeOutput(&out);
        out.clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DeviceTakesABurst);

} // namespace
