// Whole-file reads and writes (the system's own temporary names, directories
// and strncpy_s are tested per system).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/file_util.h"
#include "platform/path_util.h"
#include "unit/platform/temp_directory.h"

namespace {

// Writes whole files in a private directory, reads them back and provokes failures on both sides.
// A successful read hands its caller a new array to release with delete[], even for an empty file,
// while a failed read leaves pointer and size as they were. Exists lets a test skip a device the
// system does not have.
bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// File tests write into a private directory.
using FileUtil = CTempDirectoryTest;

TEST_F(FileUtil, WrittenDataReadsBackWhole)
{
    unsigned char bytes[300];
    for (unsigned i = 0; i < sizeof(bytes); ++i) {
        // The product wraps at 256, so byte 37 is 259 - 256 = 3. The 300 bytes take on every
        // value, zero and line feed included, which string or text handling would spoil.
        bytes[i] = static_cast<unsigned char>(i * 7);
    }
    const std::string path = Path("data.bin");
    ASSERT_TRUE(WriteFileBinaryData(path.c_str(), bytes, sizeof(bytes)));

    unsigned char* data = nullptr;
    unsigned int size = 0;
    ASSERT_TRUE(ReadFileBinaryData(path.c_str(), &data, &size));
    ASSERT_EQ(size, sizeof(bytes));
    EXPECT_EQ(memcmp(data, bytes, size), 0);
    delete[] data;
}

TEST_F(FileUtil, EmptyFileGivesZeroLengthArray)
{
    const std::string path = Path("empty");
    ASSERT_TRUE(WriteFileBinaryData(path.c_str(), nullptr, 0));
    unsigned char* data = nullptr;
    // Not 0, so that the check below proves the size was written.
    unsigned int size = 99;
    ASSERT_TRUE(ReadFileBinaryData(path.c_str(), &data, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_NE(data, nullptr);
    delete[] data;
}

TEST_F(FileUtil, ReadFailuresLeaveOutputsUntouched)
{
    const std::string big = Path("big");
    unsigned char bytes[10] = {};
    ASSERT_TRUE(WriteFileBinaryData(big.c_str(), bytes, sizeof(bytes)));
    const std::string missing = Path("missing");
    struct Case {
        const char* what;
        const char* path;
        unsigned int maxSize;
    } cases[] = {
        {"missing file", missing.c_str(), 0xFFFFFFFFu},
        {"directory", m_dir.c_str(), 0xFFFFFFFFu},
        {"above the limit", big.c_str(), 9},
    };
    for (const Case& c : cases) {
        // Its address marks the pointer as untouched. It is on the stack and must not be deleted.
        unsigned char sentinel = 0;
        unsigned char* data = &sentinel;
        unsigned int size = 1234;
        EXPECT_FALSE(ReadFileBinaryData(c.path, &data, &size, c.maxSize)) << c.what;
        EXPECT_EQ(data, &sentinel) << c.what;
        EXPECT_EQ(size, 1234u) << c.what;
    }
    unsigned char* data = nullptr;
    unsigned int size = 0;
    // The limit is inclusive: 10 bytes pass with 10 and are refused with 9.
    EXPECT_TRUE(ReadFileBinaryData(big.c_str(), &data, &size, 10)) << "exactly the limit";
    delete[] data;
}

TEST_F(FileUtil, WriteReportsFailure)
{
    unsigned char bytes[4096] = {};
    EXPECT_FALSE(WriteFileBinaryData(Path("no/such/dir").c_str(), bytes, sizeof(bytes)));
    // A full device takes the open but not the data: the failure must show.
    if (Exists("/dev/full")) {
        EXPECT_FALSE(WriteFileBinaryData("/dev/full", bytes, sizeof(bytes)));
    }
}

} // namespace
