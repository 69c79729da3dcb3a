// The POSIX systems' own GetTempPath, GetTempFileName, CreateDirectory and
// strncpy_s, with the semantics of the Windows functions of those names.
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

// Checks return values, buffer contents and errno of the file functions at their limits: buffers
// one byte short, missing parents, names already taken and inputs that are not regular files. Most
// tests create real files in a private directory and inspect them with stat. FileSize gives -1
// when stat fails, so a size of 0 proves that a file exists and is empty. The string copy tests
// need no files and watch the bytes around the destination instead.
long long FileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

using FileUtil = CTempDirectoryTest;

TEST(FileTempPath, CopiesTmpOrAsksForRoom)
{
    char buffer[16];
    // On success the length leaves out the terminating NUL, 4 for "/tmp". When the buffer is too
    // small the result is the size needed with the NUL, 5.
    EXPECT_EQ(GetTempPath(sizeof(buffer), buffer), 4u);
    EXPECT_STREQ(buffer, "/tmp");

    // Holds the four characters but not the NUL, so it is one byte short.
    char small[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(GetTempPath(sizeof(small), small), 5u) << "the size it needs";
    EXPECT_EQ(memcmp(small, "abcd", 4), 0) << "nothing written";
    EXPECT_EQ(GetTempPath(0, nullptr), 5u);
}

TEST_F(FileUtil, TempFileNamesAreUniqueAndCreated)
{
    char first[PULX_PATH_SIZE];
    char second[PULX_PATH_SIZE];
    const unsigned int firstLength = GetTempFileName(m_dir.c_str(), "pulx", 0, first);
    const unsigned int secondLength = GetTempFileName(m_dir.c_str(), "pulx", 0, second);
    const std::string start = m_dir + "/pulx";
    // The unique part adds six characters to the folder, the slash and the prefix.
    ASSERT_EQ(firstLength, start.size() + 6);
    ASSERT_EQ(secondLength, strlen(second));
    EXPECT_STRNE(first, second);
    EXPECT_EQ(std::string(first).compare(0, start.size(), start), 0);
    EXPECT_EQ(std::string(second).compare(0, start.size(), start), 0);
    EXPECT_EQ(strstr(first, "XXXXXX"), nullptr);
    // The file is already there when the call returns, which keeps the name from being handed out
    // again.
    EXPECT_EQ(FileSize(first), 0);
    EXPECT_EQ(FileSize(second), 0);
    EXPECT_EQ(PathFindExtension(PathFindFileName(first)), nullptr) << "no extension";

    char trailing[PULX_PATH_SIZE];
    // A folder that ends in a slash must not get a second one.
    const std::string withSlash = m_dir + "/";
    ASSERT_GT(GetTempFileName(withSlash.c_str(), "p", 0, trailing), 0u);
    EXPECT_EQ(strstr(trailing, "//"), nullptr);
}

TEST_F(FileUtil, TempFileNameFailsRatherThanCut)
{
    char out[PULX_PATH_SIZE];
    EXPECT_EQ(GetTempFileName(Path("missing").c_str(), "pulx", 0, out), 0u);
    // On failure the output becomes an empty string, so no half-built name is left in it.
    EXPECT_STREQ(out, "");

    // A name that would not fit is not created under a shorter name.
    char small[12];
    // "/tmp/pulx" and six more characters make 15, or 16 with the NUL, and the buffer has 12.
    EXPECT_EQ(GetTempFileName("/tmp", "pulx", 0, small, sizeof(small)), 0u);
    EXPECT_STREQ(small, "");
    // The length of the finished name without its NUL. The two calls below try a buffer of just
    // this size, which fails, and one a byte larger, which succeeds.
    const size_t length = m_dir.size() + strlen("/pulx") + 6;
    std::string exact(length + 1, '#');
    EXPECT_EQ(GetTempFileName(m_dir.c_str(), "pulx", 0, &exact[0], length), 0u) << "no room for the NUL";
    EXPECT_EQ(GetTempFileName(m_dir.c_str(), "pulx", 0, &exact[0], length + 1), length);
}

TEST_F(FileUtil, CreateDirectoryOnceOnly)
{
    const std::string path = Path("sub");
    EXPECT_TRUE(CreateDirectory(path.c_str(), nullptr));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_FALSE(CreateDirectory(path.c_str(), nullptr)) << "exists already";
    // Only the last folder of a path is made: "a" does not exist and is not created on the way to
    // "b".
    EXPECT_FALSE(CreateDirectory(Path("a/b").c_str(), nullptr)) << "parent missing";
}

struct CopyCase {
    const char* what;
    // The size the function is told. The real buffer has 40 bytes, so this must stay at or below
    // 40.
    unsigned int destSize;
    const char* src;
    // The most characters to take from src, or _TRUNCATE to take what fits.
    unsigned int count;
    int result;
    const char* expect;
};

class FileSafeCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(FileSafeCopy, NeverOverrunsAndTerminates)
{
    const CopyCase& c = GetParam();
    char buffer[40];
    // The filler makes a stray write visible. With a size of 4, bytes 4 to 39 must still be '#'
    // afterwards.
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(strncpy_s(buffer, c.destSize, c.src, c.count), c.result);
    EXPECT_STREQ(buffer, c.expect);
    for (size_t i = c.destSize; i < sizeof(buffer); ++i) {
        ASSERT_EQ(buffer[i], '#') << "byte " << i << " written past the size";
    }
}

// A count that cuts the source is a normal success: 3 of "abcdef" gives "abc" and 0. A count that
// does not fit is an error: 5 characters and a NUL need 6 bytes, so a size of 4 gives ERANGE and
// an empty string. Only _TRUNCATE shortens to fit, and it reports the cut with STRUNCATE.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileSafeCopy,
    ::testing::Values(CopyCase{"truncate cuts to size - 1", 16, "abcdefghijklmnopqrst", _TRUNCATE, STRUNCATE,
                               "abcdefghijklmno"},
                      CopyCase{"truncate, fits", 16, "abc", _TRUNCATE, 0, "abc"},
                      CopyCase{"truncate, exactly fits", 4, "abc", _TRUNCATE, 0, "abc"},
                      CopyCase{"count 0", 8, "abc", 0, 0, ""},
                      CopyCase{"count below length", 8, "abcdef", 3, 0, "abc"},
                      CopyCase{"count above length", 8, "abc", 30, 0, "abc"},
                      CopyCase{"does not fit", 4, "abcdef", 5, ERANGE, ""},
                      CopyCase{"null source", 8, nullptr, 3, EINVAL, ""}));

TEST(FileSafeCopyArguments, NullOrEmptyDestinationWritesNothing)
{
    EXPECT_EQ(strncpy_s(nullptr, 8, "abc", _TRUNCATE), EINVAL);
    char buffer[2] = {'x', 'y'};
    // With a size of 0 there is no room even for a NUL, so the first byte must stay 'x'.
    EXPECT_EQ(strncpy_s(buffer, 0, "abc", _TRUNCATE), EINVAL);
    EXPECT_EQ(buffer[0], 'x');
}

} // namespace

namespace {

// Inputs that are not regular files: each is refused at once, with the
// reason in errno, however the open could block.
TEST_F(FileUtil, InputFileMustBeRegularAndNeverBlocks)
{
    const std::string fifo = Path("fifo");
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string regular = Path("data");
    ASSERT_TRUE(WriteFileBinaryData(regular.c_str(), reinterpret_cast<const unsigned char*>("abc"), 3));
    const struct {
        std::string Path;
        int Errno;
    } kCases[] = {{fifo, EINVAL}, {m_dir, EISDIR}, {"/dev/zero", EINVAL}, {Path("missing"), ENOENT}};
    for (const auto& c : kCases) {
        // Cleared so that a value left by the previous case cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(OpenInputFile(c.Path.c_str()), nullptr) << c.Path;
        EXPECT_EQ(errno, c.Errno) << c.Path;
        unsigned char* data = nullptr;
        unsigned int size = 0;
        EXPECT_FALSE(ReadFileBinaryData(c.Path.c_str(), &data, &size)) << c.Path;
    }
    // A regular file must still open and read normally after all the refusals.
    FILE* file = OpenInputFile(regular.c_str());
    ASSERT_NE(file, nullptr);
    char text[4] = {};
    EXPECT_EQ(fread(text, 1, 3, file), 3u);
    EXPECT_STREQ(text, "abc");
    fclose(file);
}

} // namespace

namespace {

TEST_F(FileUtil, FileBesideIsNewWithTheUsersModeAndAFreshName)
{
    const std::string path = Path("record.dat");
    char first[512], second[512], small[8];
    const int a = CreateFileBeside(path.c_str(), first, sizeof first);
    // The first file still exists, so the same path must lead to another name.
    const int b = CreateFileBeside(path.c_str(), second, sizeof second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_STRNE(first, second);
    // The new name is the full path with a suffix, which puts the file in the same folder.
    EXPECT_EQ(std::string(first).rfind(path + ".tmp-", 0), 0u) << first;
    // The mode a new file of the user's gets: the umask applies, and no
    // moment with another umask is needed to get there.
    const mode_t mask = umask(022);
    struct stat info;
    const int c = CreateFileBeside(path.c_str(), second, sizeof second);
    // Put back before the assertions: the umask belongs to the whole process, and a failing ASSERT
    // leaves the function at once.
    umask(mask);
    ASSERT_GE(c, 0);
    ASSERT_EQ(fstat(c, &info), 0);
    // 0666 without the bits of 022 is 0644. A file made by mkstemp would have 0600 instead.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    close(a);
    close(b);
    close(c);
    // The path with its suffix cannot fit in 8 bytes, and the call fails instead of shortening it.
    EXPECT_EQ(CreateFileBeside(path.c_str(), small, sizeof small), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(CreateFileBeside(Path("no/such/folder/x").c_str(), first, sizeof first), -1);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
