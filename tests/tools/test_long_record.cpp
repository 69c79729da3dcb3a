// A Holter-length record played by the tool in little memory: a 24-hour
// twelve-lead record at 1000 Hz (1.6 GB of format 212, whose samples as
// doubles would take 8.3 GB) plays from its 23rd hour on the virtual
// simulator under an address-space limit of 1 GB, without an underrun.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "../sanitized.h"

namespace {

constexpr int64_t kRate = 1000;
constexpr int64_t kFrames = 24 * 3600 * kRate;
constexpr int64_t kFrameBytes = 18; // twelve 12-bit samples
constexpr int64_t kHour23 = 23 * 3600 * kRate;

// The record's signal file: 24 hours long, but holding a waveform only in
// the ten seconds from hour 23 on (the rest is a hole of the file system that
// reads as 0 mV), so that it is written in a moment and takes no disk space.
bool WriteHolterRecord(const std::string& dir)
{
    const int fd = open((dir + "/holter.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    std::vector<unsigned char> bytes;
    for (int64_t f = 0; f < 10 * kRate; ++f) {
        for (int s = 0; s < 12; s += 2) {
            const int a = static_cast<int>(std::lround(200 * std::sin(0.01 * f + s)));
            const int b = static_cast<int>(std::lround(200 * std::sin(0.01 * f + s + 1)));
            bytes.push_back(static_cast<unsigned char>(a & 0xFF));
            bytes.push_back(static_cast<unsigned char>(((a >> 8) & 0x0F) | ((b >> 4) & 0xF0)));
            bytes.push_back(static_cast<unsigned char>(b & 0xFF));
        }
    }
    bool ok = ftruncate(fd, kFrames * kFrameBytes) == 0 &&
              pwrite(fd, bytes.data(), bytes.size(), kHour23 * kFrameBytes) == static_cast<ssize_t>(bytes.size());
    ok = close(fd) == 0 && ok;
    static const char* const kLeads[12] = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"};
    std::ofstream hea(dir + "/holter.hea");
    hea << "holter 12 1000 " << kFrames << "\n";
    for (const char* lead : kLeads) {
        hea << "holter.dat 212 200 12 0 0 0 0 " << lead << "\n";
    }
    return ok && hea.good();
}

TEST(LongRecord, TwentyFourHourTwelveLeadRecordPlaysFromHour23InAGigabyteOfAddressSpace)
{
    if (kSanitized) {
        GTEST_SKIP() << "an address-space limit breaks the sanitizers' shadow memory";
    }
    CScratchDir dir;
    ASSERT_TRUE(WriteHolterRecord(dir.Path()));
    // The tool inherits the limit (this process allocates nothing meanwhile).
    struct rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &previous), 0);
    struct rlimit limited = previous;
    limited.rlim_cur = static_cast<rlim_t>(1) << 30;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    const TOOL_RESULT result =
        RunTool({"play", dir.File("holter.hea"), "--start", "82800", "--seconds", "3", "--sim"}, std::string(), 30000);
    setrlimit(RLIMIT_AS, &previous);
    EXPECT_EQ(result.ExitStatus, 0) << result.Out << result.Err;
    EXPECT_NE(result.Out.find("record position 23:00:03"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("ran dry 0 times"), std::string::npos) << result.Out;
}

} // namespace
