// The trace's level names, the quoting of device bytes and the calling
// thread's last-failure reason: what every system shares.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "platform/trace.h"

namespace {

// The trace off (whatever PULX_DEBUG the test runs under) and no reason.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TraceRestart(nullptr, nullptr));
        // The reason stays with the thread from one test to the next, so an earlier test's reason
        // is removed here.
        TraceClearFailure();
    }
    void TearDown() override { TraceRestart(nullptr, nullptr); }
};

TEST(TraceLevel, NamesNumbersAndAnythingElse)
{
    struct CASE {
        const char* Text;
        TRACE_LEVEL Level;
        bool Understood;
    };
    // Letter case and blanks around the text do not matter, but the whole word has to match:
    // "debugging" is no level. Numbers above 3 count as debug, even one too large for 32 bits.
    // Null and empty text mean off and are understood; text that is not understood gives
    // TRACE_ERROR and false.
    const CASE cases[] = {
        {nullptr, TRACE_OFF, true}, {"", TRACE_OFF, true},       {"0", TRACE_OFF, true},
        {"off", TRACE_OFF, true},   {"None", TRACE_OFF, true},   {"error", TRACE_ERROR, true},
        {"1", TRACE_ERROR, true},   {"INFO", TRACE_INFO, true},  {"2", TRACE_INFO, true},
        {" debug\n", TRACE_DEBUG, true}, {"3", TRACE_DEBUG, true}, {"99999999999", TRACE_DEBUG, true},
        {"yes", TRACE_ERROR, false}, {"-1", TRACE_ERROR, false}, {"debugging", TRACE_ERROR, false},
    };
    for (const CASE& c : cases) {
        // Starts as the opposite of the expected value, so a call that does not write the flag
        // fails the test.
        bool understood = !c.Understood;
        EXPECT_EQ(ParseTraceLevel(c.Text, &understood), c.Level) << (c.Text != nullptr ? c.Text : "(null)");
        EXPECT_EQ(understood, c.Understood) << (c.Text != nullptr ? c.Text : "(null)");
    }
    EXPECT_STREQ(TraceLevelName(TRACE_DEBUG), "debug");
    EXPECT_STREQ(TraceLevelName(TRACE_OFF), "off");
}

TEST(TraceQuote, PrintableAsItIsTheRestEscapedAndCutToFit)
{
    // The length is passed along because a zero byte is data here, not the end; it comes out as
    // \x00.
    const unsigned char answer[] = {'X', 'X', '2', '0', 0x00};
    char out[64];
    EXPECT_STREQ(TraceQuoteBytes(answer, 5, out, sizeof out), "'XX20\\x00'");
    // The quote and the backslash get a backslash in front, so they cannot be taken for the
    // closing quote or an escape. 0x7F and 0xAA are not printable ASCII and become hex.
    const unsigned char quotes[] = {'\'', '\\', 0x7F, 0xAA};
    EXPECT_STREQ(TraceQuoteBytes(quotes, 4, out, sizeof out), "'\\'\\\\\\x7F\\xAA'");
    EXPECT_STREQ(TraceQuoteBytes(nullptr, 3, out, sizeof out), "''");
    // 10 bytes of 4 characters each do not fit in 20: whole pieces and "...".
    const unsigned char zeros[10] = {};
    // Two quotes, three dots and the NUL leave 14 of the 20 bytes. Three pieces of 4 take 12; a
    // fourth would need 16.
    char small[20];
    EXPECT_STREQ(TraceQuoteBytes(zeros, 10, small, sizeof small), "'\\x00\\x00\\x00'...");
    // The shortest cut form, two quotes and "...", needs 6 bytes with its NUL, so 4 bytes give an
    // empty text.
    EXPECT_STREQ(TraceQuoteBytes(answer, 5, small, 4), "");
}

TEST_F(TraceTest, AFailureIsRecordedWithTheTraceOff)
{
    EXPECT_STREQ(TraceLastFailure(), "");
    PULX_TRACE_ERROR("port %d is in use by process %d", 60, 1234);
    EXPECT_STREQ(TraceLastFailure(), "port 60 is in use by process 1234");
    // The level only decides whether a line is written; the reason is kept at debug too, with the
    // trace off.
    PULX_TRACE_FAILURE(TRACE_DEBUG, "%s: %u bytes", "x.hea", 7u);
    EXPECT_STREQ(TraceLastFailure(), "x.hea: 7 bytes");
    TraceClearFailure();
    EXPECT_STREQ(TraceLastFailure(), "");
    TraceSetFailure("handed on");
    EXPECT_STREQ(TraceLastFailure(), "handed on");
    TraceSetFailure(nullptr);
    EXPECT_STREQ(TraceLastFailure(), "");
}

TEST_F(TraceTest, AReasonIsOneLineAndCutToItsRoom)
{
    PULX_TRACE_ERROR("file 'a\nb\tc' holds %s", "\x1b[2J");
    // Line feed, tab and escape become two-digit hex, which keeps the reason on one line. The
    // quotes in the message stay as they are.
    EXPECT_STREQ(TraceLastFailure(), "file 'a\\x0Ab\\x09c' holds \\x1B[2J");
    const std::string longText(3000, 'z');
    PULX_TRACE_ERROR("%s", longText.c_str());
    const std::string reason = TraceLastFailure();
    // The size includes the NUL, and the three dots are taken out of the room, not added to it.
    EXPECT_EQ(reason.size(), kTraceReasonSize - 1);
    EXPECT_EQ(reason.substr(reason.size() - 4), "z...");
    // Handed on (a copy, as PULXConnect hands on the search's), a reason that
    // was cut already stays as it is, whatever the escapes made of its length.
    PULX_TRACE_ERROR("ab%s", std::string(300, '\r').c_str()); // cut 2 short of its room
    // Copied into a string, because the next call clears the stored reason.
    const std::string escaped = TraceLastFailure();
    TraceClearFailure();
    TraceSetFailure(escaped.c_str());
    EXPECT_EQ(TraceLastFailure(), escaped);
    // Here the thread's own current reason is handed back to it, which must leave it unchanged.
    TraceSetFailure(TraceLastFailure());
    EXPECT_EQ(TraceLastFailure(), escaped);
}

// Written by the other thread and read only after JoinThread, so it needs no lock.
std::string g_OtherThreadSaw;

void* FailOnAnotherThread(void*)
{
    // Read before this thread fails itself, so any text here would come from the thread that
    // started it.
    g_OtherThreadSaw = TraceLastFailure();
    PULX_TRACE_ERROR("the other thread failed");
    return nullptr;
}

TEST_F(TraceTest, TheReasonBelongsToTheThreadThatFailed)
{
    PULX_TRACE_ERROR("this thread failed");
    unsigned long thread = 0;
    ASSERT_TRUE(CreateThread(&thread, FailOnAnotherThread, nullptr));
    JoinThread(thread);
    EXPECT_EQ(g_OtherThreadSaw, "");
    // The other thread failed later, yet its reason has not replaced this one.
    EXPECT_STREQ(TraceLastFailure(), "this thread failed");
}

int g_nEvaluated = 0;

// Counts its own calls, which shows whether a trace line evaluated its arguments.
int Evaluated()
{
    return ++g_nEvaluated;
}

TEST_F(TraceTest, OffLinesDoNotEvaluateTheirArguments)
{
    ASSERT_TRUE(TraceRestart("error", nullptr));
    g_nEvaluated = 0;
    // The level is tested before the arguments are evaluated, so nothing a program depends on may
    // happen inside a trace argument.
    PULX_TRACE_DEBUG("%d", Evaluated());
    PULX_TRACE_INFO("%d", Evaluated());
    EXPECT_EQ(g_nEvaluated, 0);
    EXPECT_FALSE(TraceEnabled(TRACE_INFO));
    EXPECT_TRUE(TraceEnabled(TRACE_ERROR));
}

} // namespace
