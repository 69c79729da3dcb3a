/*
 * Turns an image of 32-bit pixels into a PNG in memory and then writes it out in one go. The rows
 * are shared out to at most four threads, the calling one included, and each converts and deflates
 * its share into a BAND of its own, so no locking is needed. After the joins the pieces are strung
 * together in row order as one zlib stream, whose checksum is combined from theirs. The file is
 * opened last, so a failed compression touches nothing on disk.
 */
#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Above this many bands the threads cost more than they save.
constexpr unsigned int kMaxBands = 4;

// Ok stays false until the band's last flush succeeds, so an early return from DeflateBand counts
// as a failure. Adler and RawBytes cover the bytes before compression and are both needed to join
// the checksums.
struct BAND {
    int FirstRow = 0;
    int Rows = 0;
    std::vector<unsigned char> Deflated;
    uLong Adler = 1;
    uLong RawBytes = 0;
    bool Ok = false;
};

// Rows converted at a time: the band is never held whole.
constexpr int kRowsPerStep = 32;

// Deflates the band's rows, each a filter byte 0 and the RGB bytes; the last
// band finishes the stream, the others end with a sync flush.
void DeflateBand(const unsigned char* data, int width, int stride, bool last, BAND& band)
{
    const size_t rowBytes = 1 + 3 * size_t(width);
    std::vector<unsigned char> raw(rowBytes * kRowsPerStep);
    z_stream z{};
    // Window bits of -15 give raw deflate without a zlib header or trailer; otherwise the joined
    // bands would carry these in the middle of the stream.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return;
    }
    band.Adler = adler32(0, nullptr, 0);
    const int end = band.FirstRow + band.Rows;
    int rc = Z_OK;
    // The inner loop advances y, so after it y < end tells whether more rows follow: a band of 70
    // rows goes in steps of 32, 32 and 6, and the flush comes with the 6.
    for (int y = band.FirstRow; y < end && rc == Z_OK;) {
        const int rows = std::min(kRowsPerStep, end - y);
        unsigned char* out = raw.data();
        for (int r = 0; r < rows; ++r, ++y) {
            const unsigned char* row = data + size_t(y) * size_t(stride);
            *out++ = 0; // no filter
            for (int x = 0; x < width; ++x) {
                uint32_t pixel;
                // Shifting the word's value gives red, green and blue whatever the machine's byte
                // order.
                std::memcpy(&pixel, row + 4 * size_t(x), 4);
                *out++ = static_cast<unsigned char>(pixel >> 16);
                *out++ = static_cast<unsigned char>(pixel >> 8);
                *out++ = static_cast<unsigned char>(pixel);
            }
        }
        const uInt size = uInt(rowBytes * size_t(rows));
        band.Adler = adler32(band.Adler, raw.data(), size);
        band.RawBytes += size;
        z.next_in = raw.data();
        z.avail_in = size;
        const int flush = y < end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        do {
            // At least 64 KiB stay free for each call. The output pointer is set again afterwards
            // because resize may move the buffer.
            if (band.Deflated.size() - z.total_out < 65536) {
                band.Deflated.resize(band.Deflated.size() + 262144);
            }
            z.next_out = band.Deflated.data() + z.total_out;
            z.avail_out = uInt(band.Deflated.size() - z.total_out);
            rc = deflate(&z, flush);
        } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
        if (rc == Z_BUF_ERROR) {
            rc = Z_OK; // the last call had nothing left to do
        }
        if (flush == Z_FINISH) {
            band.Ok = rc == Z_STREAM_END;
        } else if (flush == Z_SYNC_FLUSH) {
            band.Ok = rc == Z_OK;
        }
    }
    band.Deflated.resize(z.total_out);
    deflateEnd(&z);
}

void PutBigEndian(std::vector<unsigned char>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

void PutChunk(std::vector<unsigned char>& out, const char type[4], const unsigned char* data, size_t size)
{
    PutBigEndian(out, uint32_t(size));
    // The checksum covers the type and the data but not the length, so it starts here.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    PutBigEndian(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

} // namespace

bool WritePngRgb24(const unsigned char* data, int width, int height, int stride, const std::string& path,
                   std::string& error)
{
    if (data == nullptr || width <= 0 || height <= 0 || stride < 4 * width) {
        error = "no image to write";
        return false;
    }
    const unsigned int cores = std::max(1u, std::thread::hardware_concurrency());
    const int bands = int(std::min({kMaxBands, cores, unsigned(height)}));
    std::vector<BAND> band(static_cast<size_t>(bands));
    for (int i = 0; i < bands; ++i) {
        // Neighbouring bands share the same rounded bound, so no row is lost or doubled: 10 rows
        // in 4 bands start at 0, 2, 5 and 7.
        band[size_t(i)].FirstRow = height * i / bands;
        band[size_t(i)].Rows = height * (i + 1) / bands - band[size_t(i)].FirstRow;
    }
    std::vector<std::thread> threads;
    for (int i = 1; i < bands; ++i) {
        // The threads hold references into band, which must keep its size until they are joined.
        threads.emplace_back(DeflateBand, data, width, stride, i == bands - 1, std::ref(band[size_t(i)]));
    }
    DeflateBand(data, width, stride, bands == 1, band[0]);
    for (std::thread& thread : threads) {
        thread.join();
    }

    // The zlib stream: its header, the bands, the checksum of all rows.
    std::vector<unsigned char> stream = {0x78, 0x01};
    uLong adler = band[0].Adler;
    for (size_t i = 0; i < band.size(); ++i) {
        if (!band[i].Ok) {
            error = "the image could not be compressed";
            return false;
        }
        stream.insert(stream.end(), band[i].Deflated.begin(), band[i].Deflated.end());
        if (i > 0) {
            adler = adler32_combine(adler, band[i].Adler, static_cast<z_off_t>(band[i].RawBytes));
        }
    }
    PutBigEndian(stream, uint32_t(adler));

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    PutBigEndian(header, uint32_t(width));
    PutBigEndian(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no filter method, no interlace
    PutChunk(png, "IHDR", header.data(), header.size());
    PutChunk(png, "IDAT", stream.data(), stream.size());
    PutChunk(png, "IEND", nullptr, 0);

    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // Saved before fclose can overwrite it.
    const int savedErrno = errno;
    if (std::fclose(file) != 0 || !written) {
        error = path + ": " + std::strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}
