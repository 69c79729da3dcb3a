// File removal, the file-name lookup and the user's cache folder of the
// POSIX systems.
#include <pwd.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/path_util.h"

namespace {

// Covers deleting a file, splitting a path at slashes only, and choosing the user's cache folder.
// The folder tests steer GetUserCacheFolder through XDG_CACHE_HOME and HOME: a CEnvironment object
// sets or clears one variable and its destructor puts back what it found, so no case changes the
// environment of the next. When neither variable holds an absolute path, the home folder is
// expected from the password database.
TEST(PathDelete, RemovesAFile)
{
    // mkstemp creates the file and writes its unique name over the X characters, so this has to be
    // a writable array.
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

// Sets or clears (null) an environment variable for the length of a scope.
class CEnvironment {
public:
    CEnvironment(const char* name, const char* value) : m_name(name)
    {
        const char* old = getenv(name);
        m_had = old != nullptr;
        // Copied before the variable is changed, because setenv and unsetenv may invalidate the
        // text getenv returned.
        m_old = m_had ? old : "";
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~CEnvironment()
    {
        if (m_had) {
            setenv(m_name, m_old.c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name has to outlive the object, as the literals used here
    // do.
    const char* m_name;
    // Tells a variable that was set but empty from one that was not set; m_old is "" for both.
    bool m_had;
    std::string m_old;
};

#if defined(__APPLE__)
const char kCacheUnderHome[] = "/Library/Caches";
#else
const char kCacheUnderHome[] = "/.cache";
#endif

TEST(UserCacheFolder, XdgWhenAbsoluteElseUnderHome)
{
    // An empty XDG_CACHE_HOME counts as little as a missing or relative one: the folder under HOME
    // is used.
    const struct {
        const char* Xdg;
        const char* Home;
        std::string Expected;
    } cases[] = {
        {"/x/cache", "/h/me", "/x/cache"},
        {nullptr, "/h/me", std::string("/h/me") + kCacheUnderHome},
        {"relative/cache", "/h/me", std::string("/h/me") + kCacheUnderHome}, // a relative XDG is ignored
        {"", "/h/me", std::string("/h/me") + kCacheUnderHome},
    };
    for (const auto& c : cases) {
        CEnvironment xdg("XDG_CACHE_HOME", c.Xdg);
        CEnvironment home("HOME", c.Home);
        char folder[64];
        ASSERT_TRUE(GetUserCacheFolder(folder, sizeof folder)) << (c.Xdg != nullptr ? c.Xdg : "(none)");
        EXPECT_EQ(std::string(folder), c.Expected);
    }
}

TEST(UserCacheFolder, RelativeHomeFallsBackToThePasswordDatabase)
{
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') {
        GTEST_SKIP() << "this user has no home folder in the password database";
    }
    // Put into a string at once, since a later password lookup may overwrite the entry getpwuid
    // returned.
    const std::string expected = std::string(entry->pw_dir) + kCacheUnderHome;
    CEnvironment xdg("XDG_CACHE_HOME", nullptr);
    CEnvironment home("HOME", "not/absolute");
    char folder[512];
    ASSERT_TRUE(GetUserCacheFolder(folder, sizeof folder));
    EXPECT_EQ(std::string(folder), expected);
}

TEST(UserCacheFolder, PathThatDoesNotFitIsRefusedWhole)
{
    CEnvironment xdg("XDG_CACHE_HOME", "/a/rather/long/cache/folder");
    // The wanted folder is 27 characters long and the buffer holds 7 and a NUL. The x characters
    // show that a refusal empties the buffer instead of leaving old text or a cut path.
    char folder[8] = "xxxxxxx";
    EXPECT_FALSE(GetUserCacheFolder(folder, sizeof folder));
    EXPECT_STREQ(folder, "");
    EXPECT_FALSE(GetUserCacheFolder(nullptr, 8));
}

} // namespace
