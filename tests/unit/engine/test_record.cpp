// Record descriptions, the lead-name table and the lead mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "unit/engine/engine_state.h"
#include "wfdb/header.h"

namespace {

// A signal text and the lead it has to map to.
struct LeadCase {
    const char* Text;
    ECG_Lead Lead;
};

class LeadNameTest : public ::testing::TestWithParam<LeadCase> {};

TEST_P(LeadNameTest, MapsTextExactly)
{
    EXPECT_EQ(MappingLeadText(GetParam().Text), GetParam().Lead) << '"' << GetParam().Text << '"';
}

// Texts are compared character for character, trailing spaces included: "ECG lead II " is known
// and "ECG lead II" is not. Case counts too, but the table has some lower-case names of its own,
// so "v6" plays while "mlii" and "iii" do not.
INSTANTIATE_TEST_SUITE_P(Table, LeadNameTest,
                         ::testing::Values(LeadCase{"MLII", LEAD_II}, LeadCase{"ML5", LEAD_V5},
                                           LeadCase{"ECG0", LEAD_II}, LeadCase{"ECG", LEAD_II},
                                           LeadCase{"MCL1", LEAD_I}, LeadCase{"MCL1 ", LEAD_I},
                                           LeadCase{"II ", LEAD_II}, LeadCase{"ECG lead II ", LEAD_II},
                                           LeadCase{"ECG lead II", LEAD_NONE}, LeadCase{"mlii", LEAD_NONE},
                                           LeadCase{"", LEAD_NONE}, LeadCase{"V", LEAD_V1},
                                           LeadCase{"v6", LEAD_V6}, LeadCase{"Abdomen_4", LEAD_V4},
                                           LeadCase{"ST V_3/3", LEAD_V1}, LeadCase{"iii", LEAD_NONE}));

TEST(LeadNameTest, NullTextPlaysNowhere)
{
    // A missing text gives the same answer as an unknown one.
    EXPECT_EQ(MappingLeadText(nullptr), LEAD_NONE);
}

TEST(ECGHeaderTest, SizeFollowsTheWidthOfLong)
{
    // The part that does not depend on the signals is larger where long has 8 bytes. Each signal
    // adds 20 bytes: 76 + 2 x 20 = 116, or 64 + 40 = 104. A negative count is treated as 0 and
    // does not shrink the block.
    size_t fixed = sizeof(long) == 8 ? 76 : 64;
    EXPECT_EQ(CalcECGHeaderSize(2), sizeof(long) == 8 ? 116u : 104u);
    EXPECT_EQ(CalcECGHeaderSize(0), fixed);
    EXPECT_EQ(CalcECGHeaderSize(15), fixed + 300);
    EXPECT_EQ(CalcECGHeaderSize(-3), fixed);
}

// Compares byte by byte, so unused text and padding count as well, which a comparison of fields
// would miss.
bool IsZero(const void* data, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(ECGHeaderTest, AHAHeaderHasTwoChannelsAndAZeroSpareEntry)
{
    ECG_HEADER* header = NewECGHeaderAHA(1000, "7001");
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header->RecordName, "7001");
    EXPECT_EQ(header->NumberOfSignals, 2);
    EXPECT_EQ(header->SamplingFrequency, 250);
    EXPECT_EQ(header->NumberOfSamples, 1000);
    EXPECT_EQ(header->WFDBHeader, 0u);
    EXPECT_EQ(header->Reserved, 0u);
    const ECG_SIGNAL* entries = ECGHeaderSignals(header);
    EXPECT_STREQ(entries[0].Description, "ECG 1");
    EXPECT_EQ(entries[0].Lead, LEAD_I);
    EXPECT_STREQ(entries[1].Description, "ECG 2");
    EXPECT_EQ(entries[1].Lead, LEAD_II);
    // The block has room for one entry more than NumberOfSignals, so reading entry 2 of a
    // two-channel header stays inside it; it must be zero, not leftover memory.
    EXPECT_TRUE(IsZero(&entries[2], sizeof(ECG_SIGNAL)));
    // Every byte no field takes (the rest of each text) is zero.
    EXPECT_TRUE(IsZero(header->RecordName + 5, 11));
    FreeECGHeader(header);
}

TEST(ECGHeaderTest, AllChannelHeaderIsInOutputOrder)
{
    ECG_HEADER* header = NewECGHeaderAllChannel(500, 5000, "MA1_001");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->NumberOfSignals, 8);
    EXPECT_EQ(header->SamplingFrequency, 500);
    EXPECT_EQ(header->NumberOfSamples, 5000);
    const char* texts[] = {"ECG 1", "ECG 2", "ECG V1", "ECG V2", "ECG V3", "ECG V4", "ECG V5", "ECG V6"};
    const ECG_SIGNAL* entries = ECGHeaderSignals(header);
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(entries[i].Description, texts[i]);
        // The lead values 0 to 7 are the output numbers as well, so the entry index can be
        // compared with the lead directly.
        EXPECT_EQ(entries[i].Lead, static_cast<ECG_Lead>(i));
    }
    EXPECT_TRUE(IsZero(&entries[8], sizeof(ECG_SIGNAL)));
    FreeECGHeader(header);
}

TEST(ECGHeaderTest, LongRecordNameKeepsFifteenCharacters)
{
    ECG_HEADER* header = NewECGHeaderAHA(10, "abcdefghijklmnopqrst");
    ASSERT_NE(header, nullptr);
    // Fifteen characters and the terminator fill the 16 bytes; a longer name is cut, not refused.
    EXPECT_STREQ(header->RecordName, "abcdefghijklmno");
    FreeECGHeader(header);
}

TEST(ECGHeaderTest, FreeReleasesTheWFDBHeaderItOwns)
{
    // Null is accepted and does nothing, so callers need no check of their own.
    FreeECGHeader(nullptr);
    ECG_HEADER* header = AllocateECGHeader(1);
    ASSERT_NE(header, nullptr);
    WFDB_HEADER* wfdb = WFDBAllocHeader(1);
    ASSERT_NE(wfdb, nullptr);
    // The WFDB header is kept as an integer in the description. From here on the description owns
    // it, and the test must not free it separately.
    header->WFDBHeader = reinterpret_cast<uintptr_t>(wfdb);
    EXPECT_EQ(GetWFDBHeader(header), wfdb);
    FreeECGHeader(header); // the leak checker sees a WFDB header left behind
    EXPECT_EQ(GetWFDBHeader(nullptr), nullptr);
}

// An engine description with the given signal texts, mapped as a WFDB header
// load maps them.
class MappingTest : public EngineTest {
protected:
    // Installs one description in the engine and returns a copy as a host would hold it. The
    // engine keeps the first block, so a test frees only the copy.
    ECG_HEADER* Describe(const std::vector<std::string>& texts)
    {
        ECG_HEADER* header = AllocateECGHeader(static_cast<int>(texts.size()));
        header->NumberOfSignals = static_cast<long>(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            CopyHeaderText(ECGHeaderSignals(header)[i].Description, texts[i].c_str());
            ECGHeaderSignals(header)[i].Lead = MappingLeadText(texts[i].c_str());
        }
        {
            // The engine's header is replaced under the lock; the block ends before the mapping is
            // rebuilt from the new header.
            CAutoCriticalSection lock(g_CriticalSection);
            ReplaceEngineECGHeader(header);
        }
        UpdateMITMappingLeadIndex();
        ECG_HEADER* copy = AllocateECGHeader(static_cast<int>(texts.size()));
        // Copies the bytes of the whole block. That would duplicate a WFDB pointer as well, but
        // none is attached to these descriptions, so freeing the copy releases nothing of the
        // engine's.
        std::memcpy(copy, header, CalcECGHeaderSize(static_cast<int>(texts.size())));
        return copy;
    }
};

TEST_F(MappingTest, EachOutputTakesTheFirstSignalOfItsLead)
{
    FreeECGHeader(Describe({"MLII", "V5"}));
    // The position is the output and the value the signal: lead II (1) plays signal 0, V5 (6)
    // plays signal 1, the others nothing.
    EXPECT_EQ(CurrentMapping(), (std::vector<int>{-1, 0, -1, -1, -1, -1, 1, -1}));
    FreeECGHeader(Describe({"V1", "V1", "ECG"}));
    // Both first signals are V1 and output 2 takes the earlier one, signal 0; "ECG" maps to lead
    // II, so output 1 plays signal 2.
    EXPECT_EQ(CurrentMapping(), (std::vector<int>{-1, 2, 0, -1, -1, -1, -1, -1}));
}

TEST_F(MappingTest, CallerLeadsReplaceTheMapping)
{
    ECG_HEADER* copy = Describe({"MLII", "V5"});
    ECG_SIGNAL* entries = ECGHeaderSignals(copy);
    entries[0].Lead = LEAD_NONE;
    entries[1].Lead = LEAD_I;
    std::strcpy(entries[1].Description, "changed");
    UpdateMappingLead(copy);
    // Signal 0 was taken off lead II and signal 1 moved from V5 to lead I, so only output 0 plays.
    // The old places must be emptied, not just the new one filled.
    EXPECT_EQ(CurrentMapping(), (std::vector<int>{1, -1, -1, -1, -1, -1, -1, -1}));
    // Only the leads travel; the engine keeps its own texts.
    EXPECT_STREQ(ECGHeaderSignals(g_pECGHeader)[1].Description, "V5");
    // A lead value outside 0..8 plays nowhere.
    const int32_t hostValue = 42; // as a host may write it
    // Writes the bytes directly, since 42 is not a value of the enum and a host is not bound by
    // the C++ type.
    std::memcpy(&entries[1].Lead, &hostValue, sizeof hostValue);
    UpdateMappingLead(copy);
    EXPECT_EQ(CurrentMapping(), (std::vector<int>(8, -1)));
    // The engine stores LEAD_NONE in place of the 42, so later readers of its header never meet
    // the invalid value.
    EXPECT_EQ(ECGHeaderSignals(g_pECGHeader)[1].Lead, LEAD_NONE);
    FreeECGHeader(copy);
}

TEST_F(MappingTest, ShorterCallerHeaderCopiesOnlyItsEntries)
{
    ECG_HEADER* copy = Describe({"MLII", "V5"});
    copy->NumberOfSignals = 1;
    ECGHeaderSignals(copy)[0].Lead = LEAD_V2;
    ECGHeaderSignals(copy)[1].Lead = LEAD_V3; // beyond what the caller claims
    UpdateMappingLead(copy);
    // Signal 0 moves to V2 (output 3). Signal 1 keeps the engine's V5 (output 6), as the V3 in the
    // caller's second entry lies beyond the count of 1.
    EXPECT_EQ(CurrentMapping(), (std::vector<int>{-1, -1, -1, 0, -1, -1, 1, -1}));
    FreeECGHeader(copy);
}

TEST_F(MappingTest, WithoutEngineHeaderNothingChanges)
{
    // A mapping that no lookup here would produce, so any rebuild would be noticed.
    SetMapping({3, 3, 3, 3, 3, 3, 3, 3});
    EXPECT_EQ(FindMappingLeadIndex(LEAD_II), -1);
    ECG_HEADER* caller = NewECGHeaderAHA(10, "x");
    // The caller's header is valid and has two leads, but without an engine header there is
    // nothing to copy them into, and the mapping must stay as it is instead of being emptied.
    UpdateMappingLead(caller);
    UpdateMappingLead(nullptr);
    EXPECT_EQ(CurrentMapping(), (std::vector<int>(8, 3)));
    FreeECGHeader(caller);
}

} // namespace
