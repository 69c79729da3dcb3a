// The path helpers on Windows: hosts there pass paths with "\" as well as
// "/", and the file-name lookup is the shell library's.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/path_util.h"

namespace {

// Runs the file-name, directory and record-name helpers over Windows paths, one table row giving
// the three results for one path. BackslashSeparatesAsSlashDoes takes each row in turn and copies
// its path to a local buffer before the calls. The null, empty and trailing-separator cases of the
// file-name lookup have a test of their own.
struct WindowsPathCase {
    const char* path;
    const char* fileName;  // PathFindFileName
    const char* directory; // GetPathName
    const char* record;    // GetRecordName
};

class WindowsPath : public ::testing::TestWithParam<WindowsPathCase> {};

TEST_P(WindowsPath, BackslashSeparatesAsSlashDoes)
{
    const WindowsPathCase& c = GetParam();
    char path[64];
    std::strcpy(path, c.path);
    ASSERT_NE(PathFindFileName(path), nullptr);
    EXPECT_STREQ(PathFindFileName(path), c.fileName);
    char directory[PULX_PATH_SIZE];
    EXPECT_TRUE(GetPathName(path, directory));
    EXPECT_STREQ(directory, c.directory);
    char record[16];
    EXPECT_TRUE(GetRecordName(path, record));
    EXPECT_STREQ(record, c.record);
}

// Only the separator before the file name is dropped; the others stay as written, even mixed. At
// the drive root this leaves "c:" without its backslash, and a bare file name gives "./".
INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsPath,
    ::testing::Values(WindowsPathCase{"c:\\db\\mit\\100.hea", "100.hea", "c:\\db\\mit", "100"},
                      WindowsPathCase{"c:\\db/mixed\\100.hea", "100.hea", "c:\\db/mixed", "100"},
                      WindowsPathCase{"c:/db\\sub/100.hea", "100.hea", "c:/db\\sub", "100"},
                      WindowsPathCase{"c:\\100.hea", "100.hea", "c:", "100"},
                      WindowsPathCase{"100.hea", "100.hea", "./", "100"}));

TEST(WindowsPathFileName, EmptyAndTrailingSeparator)
{
    EXPECT_EQ(PathFindFileName(static_cast<const char*>(nullptr)), nullptr);
    // An empty path gives null, not a pointer to its NUL.
    EXPECT_EQ(PathFindFileName(""), nullptr);
    char sub[] = "dir\\sub\\";
    EXPECT_STREQ(PathFindFileName(sub), "sub\\") << "a trailing separator does not count";
}

} // namespace
