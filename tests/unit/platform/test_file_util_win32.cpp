// The safe copy of the Windows runtime, as the identity code uses it: count
// _TRUNCATE, the text cut to the destination and always terminated.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/file_util.h"

namespace {

TEST(WindowsSafeCopy, TruncateCutsAndTerminates)
{
    char buffer[24];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(strncpy_s(buffer, 16, "abcdefghijklmnopqrst", _TRUNCATE), STRUNCATE);
    EXPECT_STREQ(buffer, "abcdefghijklmno");
    for (size_t i = 16; i < sizeof buffer; ++i) {
        ASSERT_EQ(buffer[i], '#') << "byte " << i << " written past the size";
    }
    EXPECT_EQ(strncpy_s(buffer, 4, "abc", _TRUNCATE), 0);
    EXPECT_STREQ(buffer, "abc");
}

} // namespace
