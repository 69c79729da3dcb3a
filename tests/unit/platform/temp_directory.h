// A private directory for tests that write files, removed with what it holds
// when the test ends.
#pragma once

#include <cstdlib>
#include <string>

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
        const std::string command = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string Path(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};
