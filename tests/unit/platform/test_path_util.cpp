// Trimming and path helpers.
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/path_util.h"

namespace {

// Checks the in-place trimming functions and the path helpers against tables of inputs and
// results, and their refusals of null, unterminated and oversized input. Trimmed copies a literal
// into a scratch buffer, because the trimmers edit their argument, and returns what is left.
// PathAppend also edits its path in place, so its table loop refills the buffer for each case,
// while PathFindFileName and PathFindExtension return pointers into the text they were given.
// GetRecordName and GetPathName write to a separate buffer and report by their result whether the
// whole name fitted.
std::string Trimmed(void (*trim)(char*), const char* text)
{
    char buffer[64];
    // The copy is not bounded, so a case has to stay under 64 characters.
    strcpy(buffer, text);
    trim(buffer);
    return buffer;
}

TEST(PathTrim, RightLeftAndBoth)
{
    // Space, tab, CR, LF, vertical tab and form feed count as blanks at the ends; the one inside
    // "a b" is kept. Text of blanks alone becomes empty from either side.
    const struct {
        const char* in;
        const char* right;
        const char* left;
        const char* both;
    } cases[] = {
        {"  start \r\n", "  start", "start \r\n", "start"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {"\t\v\fx", "\t\v\fx", "x", "x"},
        {"a b", "a b", "a b", "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Trimmed(StringTrimRight, c.in), c.right) << "[" << c.in << "]";
        EXPECT_EQ(Trimmed(StringTrimLeft, c.in), c.left) << "[" << c.in << "]";
        EXPECT_EQ(Trimmed(StringTrim, c.in), c.both) << "[" << c.in << "]";
    }
    // Null has to be accepted; the check is that the call returns.
    StringTrim(nullptr);
}

TEST(PathJoin, JoinsWithOneSlash)
{
    // A slash is added unless the path is empty or already ends in a separator, and the backslash
    // of "c:\data\" counts as one. An empty second part still gets the slash, so "/data" becomes
    // "/data/".
    const struct {
        const char* path;
        const char* more;
        const char* result;
    } cases[] = {
        {"/data/", "100.hea", "/data/100.hea"},
        {"/data", "100.hea", "/data/100.hea"},
        {"", "100.hea", "100.hea"},
        {"c:\\data\\", "100.hea", "c:\\data\\100.hea"},
        {"/data", "", "/data/"},
    };
    for (const auto& c : cases) {
        char buffer[PULX_PATH_SIZE];
        strcpy(buffer, c.path);
        EXPECT_TRUE(PathAppend(buffer, c.more)) << c.path;
        EXPECT_STREQ(buffer, c.result);
    }
}

TEST(PathJoin, RefusesAPathThatDoesNotFit)
{
    // "/data" + "/" + "100.hea" is 13 characters and a NUL.
    char buffer[20];
    memset(buffer, '#', sizeof(buffer));
    strcpy(buffer, "/data");
    EXPECT_FALSE(PathAppend(buffer, "100.hea", 13));
    EXPECT_STREQ(buffer, "/data") << "left as it was";
    // "/data" and its NUL take bytes 0 to 5, so an intact byte 6 shows that nothing was written
    // behind the old text.
    EXPECT_EQ(buffer[6], '#');
    EXPECT_TRUE(PathAppend(buffer, "100.hea", 14));
    EXPECT_STREQ(buffer, "/data/100.hea");

    // The name alone fills PULX_PATH_SIZE characters, so there is no room for the path or the NUL.
    std::string longName(PULX_PATH_SIZE, 'n');
    char path[PULX_PATH_SIZE] = "/data";
    EXPECT_FALSE(PathAppend(path, longName.c_str()));
    EXPECT_STREQ(path, "/data");

    // None of the four bytes is a NUL. The end of the path has to be looked for within the given
    // size, and the call fails when it is not there.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(PathAppend(unterminated, "x", sizeof(unterminated)));
    EXPECT_FALSE(PathAppend(nullptr, "x"));
    EXPECT_FALSE(PathAppend(path, nullptr));
}

TEST(PathFileName, PartAfterTheLastInnerSlash)
{
    // A slash at the very end does not separate: "dir/sub/" gives "sub/" and "/" is its own name.
    // Only the empty path has no name.
    const struct {
        const char* path;
        const char* name; // null: no file name
    } cases[] = {
        {"a/b/c.hea", "c.hea"}, {"c.hea", "c.hea"}, {"/x", "x"}, {"x", "x"},
        {"dir/sub/", "sub/"},   {"/", "/"},         {"", nullptr},
    };
    for (const auto& c : cases) {
        const char* result = PathFindFileName(c.path);
        if (c.name == nullptr) {
            EXPECT_EQ(result, nullptr) << c.path;
        } else {
            ASSERT_NE(result, nullptr) << c.path;
            EXPECT_STREQ(result, c.name);
            // The strict upper bound also rules out a pointer to the closing NUL, which would be
            // an empty name.
            EXPECT_TRUE(result >= c.path && result < c.path + strlen(c.path)) << "points into the path";
        }
    }
    EXPECT_EQ(PathFindFileName(static_cast<const char*>(nullptr)), nullptr);
    char mutablePath[] = "d/e.txt";
    EXPECT_EQ(PathFindFileName(mutablePath), mutablePath + 2);
}

TEST(PathExtension, LastDotOfTheWholeString)
{
    char path[] = "/data.d/rec";
    // The search does not stop at a slash: index 5 is the dot in "/data.d", so the result reads
    // ".d/rec".
    EXPECT_EQ(PathFindExtension(path), path + 5) << "a dot in a directory counts";
    EXPECT_STREQ(PathFindExtension("a/b.c.hea"), ".hea");
    EXPECT_EQ(PathFindExtension("noext"), nullptr);
    EXPECT_EQ(PathFindExtension(""), nullptr);
    EXPECT_EQ(PathFindExtension(static_cast<const char*>(nullptr)), nullptr);
}

TEST(PathRecordName, FileNameWithoutLastExtension)
{
    // whole is the expected return value: true when the name without its extension fits in 15
    // characters and a NUL. "a.b.c.d.e.f.g.h" is exactly 15 long and fits; with ".i" it is 17
    // long, is cut to 15 and gives false.
    const struct {
        const char* path;
        const char* name;
        bool whole;
    } cases[] = {
        {"/data/100.hea", "100", true},
        {"a.b.c", "a.b", true},
        {"100", "100", true},
        {"abcdefghijklmno.hea", "abcdefghijklmno", true},
        {"abcdefghijklmnopqrst", "abcdefghijklmno", false},
        // The extension is taken off the whole name, not off the part that fits.
        {"a.b.c.d.e.f.g.h.hea", "a.b.c.d.e.f.g.h", true},
        {"a.b.c.d.e.f.g.h.i.hea", "a.b.c.d.e.f.g.h", false},
    };
    for (const auto& c : cases) {
        char name[16];
        memset(name, '#', sizeof(name));
        EXPECT_EQ(GetRecordName(c.path, name), c.whole) << c.path;
        EXPECT_STREQ(name, c.name);
    }
    char name[16] = "x";
    EXPECT_FALSE(GetRecordName(nullptr, name));
    // The old "x" is gone: a null path fails but still leaves a terminated, empty name.
    EXPECT_STREQ(name, "");
}

TEST(PathDirectory, DirectoryWithoutTrailingSlash)
{
    // The slash before the file name is dropped, except for the root, where it is the whole
    // directory. A path without any slash gives "./", the current directory.
    const struct {
        const char* path;
        const char* directory;
    } cases[] = {
        {"/data/100.hea", "/data"}, {"100.hea", "./"}, {"/100.hea", "/"}, {"a/b/", "a/b"}, {"", "./"},
    };
    for (const auto& c : cases) {
        char directory[PULX_PATH_SIZE];
        EXPECT_TRUE(GetPathName(c.path, directory)) << c.path;
        EXPECT_STREQ(directory, c.directory);
    }
}

TEST(PathDirectory, LongDirectoryIsRefusedNotCut)
{
    // A directory of 300 characters cut to 255 would name another directory.
    const std::string path = "/" + std::string(299, 'd') + "/a/100.hea";
    char directory[PULX_PATH_SIZE];
    EXPECT_FALSE(GetPathName(path.c_str(), directory));
    EXPECT_STREQ(directory, "");

    // A slash and 254 letters are 255 characters, the longest directory accepted here; the slash
    // before "100.hea" is not counted.
    const std::string fits = "/" + std::string(254, 'd') + "/100.hea";
    EXPECT_TRUE(GetPathName(fits.c_str(), directory));
    EXPECT_EQ(strlen(directory), 255u);
    EXPECT_FALSE(GetPathName(nullptr, directory));
}

} // namespace
