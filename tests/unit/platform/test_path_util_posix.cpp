// File removal and the file-name lookup of the POSIX systems.
#include <cstdlib>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/path_util.h"

namespace {

TEST(PathDelete, RemovesAFile)
{
    char path[] = "/tmp/pulx_delete_XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    EXPECT_TRUE(DeleteFile(path));
    EXPECT_FALSE(DeleteFile(path)) << "gone already";
    EXPECT_FALSE(DeleteFile(nullptr));
}

TEST(PathFileName, OnlySlashSeparates)
{
    char path[] = "c:\\db\\100.hea";
    EXPECT_EQ(PathFindFileName(path), path) << "a backslash is a character of the name here";
}

} // namespace
