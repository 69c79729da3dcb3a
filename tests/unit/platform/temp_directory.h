// A private directory for tests that write files, removed with what it holds
// when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

class CTempDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pulx_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(m_dir, error);
        EXPECT_FALSE(error) << error.message();
    }
    std::string Path(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};
