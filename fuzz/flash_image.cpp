// Fuzz target: the firmware image reader over any bytes. An accepted image
// holds the input, then 0xFF up to whole 32-byte blocks, and never more than
// the device's 64 KiB.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/flash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FIRMWARE_IMAGE image;
    if (!ParseFirmwareImage(data, size, &image)) {
        if (image.Data != nullptr || (size > 0 && size <= kFlashMaxImageSize)) {
            __builtin_trap(); // a refusal that left something, or refused a valid size
        }
        return 0;
    }
    const size_t padded = static_cast<size_t>(image.Blocks) * kFlashBlockSize;
    if (image.Blocks <= 0 || image.Blocks > kFlashMaxBlocks || image.FileSize != size || padded < size ||
        padded - size >= static_cast<size_t>(kFlashBlockSize) || std::memcmp(image.Data, data, size) != 0) {
        __builtin_trap();
    }
    for (size_t i = size; i < padded; ++i) {
        if (image.Data[i] != 0xFF) {
            __builtin_trap();
        }
    }
    unsigned char packet[kFlashPacketSize];
    if (!BuildFlashPacket(true, image.Blocks - 1, image.Data + padded - kFlashBlockSize, packet)) {
        __builtin_trap();
    }
    delete[] image.Data;
    return 0;
}
