// Helpers for the simulator's own tests: a host-side packet encoder written
// apart from the simulator's decoder, and a raw-byte client that talks to the
// slave end of the pseudo-terminal the way a host application would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wait_until.h"

namespace simtest {

using BYTES = std::vector<uint8_t>;
// Fills the eight DAC codes of the frame with the given index.
using FRAME_SOURCE = std::function<void(uint64_t frame, uint16_t codes[8])>;

inline int64_t MonotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Bit planes, most significant bit first, channel c in bit c.
inline void EncodeFrame(const uint16_t codes[8], int bits, uint8_t* out)
{
    for (int plane = 0; plane < bits; ++plane) {
        uint8_t byte = 0;
        for (int channel = 0; channel < 8; ++channel) {
            if ((codes[channel] >> (bits - 1 - plane)) & 1) {
                byte = static_cast<uint8_t>(byte | (1 << channel));
            }
        }
        out[plane] = byte;
    }
}

// A ramp that differs per channel and per frame, within the DAC width.
inline void RampCodes(uint64_t frame, int bits, uint16_t codes[8])
{
    uint32_t mask = (1u << bits) - 1;
    for (int c = 0; c < 8; ++c) {
        codes[c] = static_cast<uint16_t>((frame * 37 + static_cast<uint64_t>(c) * 1111 + 5) & mask);
    }
}

// One burst of 50 packets as a host sends it: header 0x01, the running
// counter, 0x45 in the sixth packet, frames from the source.
inline BYTES MakeBurst(uint8_t* counter, int bits, uint64_t* nextFrame, const FRAME_SOURCE& source)
{
    const size_t framesPerPacket = bits == 12 ? 5 : 3;
    BYTES burst(3200, 0);
    for (size_t p = 0; p < 50; ++p) {
        uint8_t* packet = burst.data() + p * 64;
        packet[0] = 0x01;
        packet[1] = (*counter)++;
        packet[2] = p == 5 ? 0x45 : 0x00;
        for (size_t f = 0; f < framesPerPacket; ++f) {
            uint16_t codes[8];
            source((*nextFrame)++, codes);
            EncodeFrame(codes, bits, packet + 4 + f * static_cast<size_t>(bits));
        }
    }
    return burst;
}

// The output-start command for a rate, as a host computes it.
inline BYTES OutputStart(double rate, bool isp, uint8_t range = 5)
{
    unsigned reload = static_cast<unsigned>(65536.0 - 6000000.0 / rate + (isp ? 79 : 12)) & 0xFFFF;
    return BYTES{0x00, static_cast<uint8_t>(reload >> 8), static_cast<uint8_t>(reload), range};
}

// The host's end of the port.
class CRawClient {
public:
    ~CRawClient() { Close(); }

    bool Open(const std::string& path)
    {
        Close();
        m_Fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_Fd < 0) {
            return false;
        }
        termios settings;
        if (tcgetattr(m_Fd, &settings) == 0) {
            cfmakeraw(&settings);
            tcsetattr(m_Fd, TCSANOW, &settings);
        }
        return true;
    }

    void Close()
    {
        if (m_Fd >= 0) {
            close(m_Fd);
            m_Fd = -1;
        }
    }

    int Fd() const { return m_Fd; }

    // Writes everything, waiting for room up to timeoutMs; returns the bytes written.
    size_t Write(const BYTES& bytes, int timeoutMs = kWaitMs)
    {
        size_t done = 0;
        int64_t deadline = MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1000000;
        while (done < bytes.size()) {
            ssize_t n = write(m_Fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            }
            int left = static_cast<int>((deadline - MonotonicNs()) / 1000000);
            if (left <= 0) {
                break;
            }
            pollfd p = {m_Fd, POLLOUT, 0};
            poll(&p, 1, left);
        }
        return done;
    }

    // Reads until count bytes arrived or timeoutMs passed.
    BYTES Read(size_t count, int timeoutMs = kWaitMs)
    {
        BYTES out;
        int64_t deadline = MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1000000;
        while (out.size() < count) {
            int left = static_cast<int>((deadline - MonotonicNs() + 999999) / 1000000);
            if (left <= 0) {
                break;
            }
            pollfd p = {m_Fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) {
                continue;
            }
            if (p.revents & (POLLHUP | POLLERR)) {
                m_HungUp = true;
            }
            uint8_t buffer[512];
            size_t want = std::min(sizeof(buffer), count - out.size());
            ssize_t n = read(m_Fd, buffer, want);
            if (n > 0) {
                out.insert(out.end(), buffer, buffer + n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                m_HungUp = true;
                break;
            }
        }
        return out;
    }

    // Sends a command and reads its answer.
    BYTES Ask(const BYTES& command, size_t answer, int timeoutMs = kWaitMs)
    {
        Write(command);
        return Read(answer, timeoutMs);
    }

    bool HungUp() const { return m_HungUp; }

private:
    int m_Fd = -1;
    bool m_HungUp = false;
};

} // namespace simtest
