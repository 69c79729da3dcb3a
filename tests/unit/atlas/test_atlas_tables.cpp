// The atlas tables: names and counts in CTSCSE_Database order, the noise
// signals, and a digest of every sample so that no change goes unnoticed.
#include "atlas/atlas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// Checks the linked atlas arrays against fixed expectations. The two name lists give the expected
// order, and the tests index the global tables with the same running numbers and with the
// enumerators, so a table that slips against its enumeration fails. Checks that hold just for
// generated data look at the synthetic flags first: Counts passes over single records, while
// TotalSize and the digest test skip as a whole unless AllSynthetic holds. AtlasDigest feeds
// names, counts and samples through CFnv1a64 in one fixed order, and the result depends on that
// order.
const char* const kExpectedNames[kAtlasRecordCount] = {
    "ANE20000", "ANE20001", "ANE20002", "CAL05000", "CAL10000", "CAL15000", "CAL20000", "CAL20002",
    "CAL20100", "CAL20110", "CAL20160", "CAL20200", "CAL20210", "CAL20260", "CAL20500", "CAL20502",
    "CAL30000", "CAL40000", "CAL50000", "MA1_001", "MA1_002", "MA1_003", "MA1_004", "MA1_005",
    "MA1_007", "MA1_008", "MA1_009", "MA1_011", "MA1_012", "MA1_013", "MA1_014", "MA1_015",
    "MA1_016", "MA1_017", "MA1_019", "MA1_021", "MA1_022", "MA1_024", "MA1_025", "MA1_026",
    "MA1_027", "MA1_028", "MA1_029", "MA1_030", "MA1_031", "MA1_032", "MA1_033", "MA1_034",
    "MA1_035", "MA1_036", "MA1_037", "MA1_038", "MA1_039", "MA1_040", "MA1_041", "MA1_042",
    "MA1_043", "MA1_044", "MA1_046", "MA1_047", "MA1_048", "MA1_049", "MA1_051", "MA1_053",
    "MA1_055", "MA1_058", "MA1_059", "MA1_060", "MA1_061", "MA1_062", "MA1_063", "MA1_064",
    "MA1_065", "MA1_066", "MA1_068", "MA1_069", "MA1_071", "MA1_072", "MA1_073", "MA1_074",
    "MA1_075", "MA1_076", "MA1_077", "MA1_078", "MA1_079", "MA1_080", "MA1_081", "MA1_082",
    "MA1_083", "MA1_084", "MA1_085", "MA1_086", "MA1_087", "MA1_088", "MA1_090", "MA1_091",
    "MA1_095", "MA1_096", "MA1_097", "MA1_098", "MA1_099", "MA1_101", "MA1_102", "MA1_103",
    "MA1_104", "MA1_105", "MA1_106", "MA1_107", "MA1_108", "MA1_110", "MA1_112", "MA1_113",
    "MA1_114", "MA1_115", "MA1_116", "MA1_118", "MA1_123", "MA1_124", "MA1_125",
};

// The position is the noise index, so an entry moved here must move in the enumeration and in the
// noise tables too.
const char* const kExpectedNoiseNames[kAtlasNoiseCount] = {
    "50HZ", "60HZ", "BL", "BL_HF", "HF_05", "HF_10", "HF_15",
    "HF_20", "HF_25", "HF_30", "HF_35", "HF_40", "HF_45", "HF_50",
};

// One licensed table, record or noise, is enough to return false, because the total size and the
// digest cover the tables together.
bool AllSynthetic()
{
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        if (!g_Database_CTSCSE_Synthetic[r]) {
            return false;
        }
    }
    for (int n = 0; n < kAtlasNoiseCount; ++n) {
        if (!g_Database_CTSCSE_NoiseSynthetic[n]) {
            return false;
        }
    }
    return true;
}

TEST(AtlasTables, NamesFollowTheEnumeration)
{
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        // ASSERT rather than EXPECT, since strlen below would read through a null name.
        ASSERT_NE(g_Database_CTSCSE_Name[r], nullptr) << r;
        EXPECT_STREQ(g_Database_CTSCSE_Name[r], kExpectedNames[r]) << "record " << r;
        // Eight characters is the longest name allowed, and CAL20000 uses all of them.
        EXPECT_LE(std::strlen(g_Database_CTSCSE_Name[r]), 8u);
    }
    EXPECT_STREQ(g_Database_CTSCSE_Name[CTSCSE_DB_ANE20000], "ANE20000");
    EXPECT_STREQ(g_Database_CTSCSE_Name[CTSCSE_DB_CAL20502], "CAL20502");
    EXPECT_STREQ(g_Database_CTSCSE_Name[CTSCSE_DB_MA1_015], "MA1_015");
    EXPECT_STREQ(g_Database_CTSCSE_Name[CTSCSE_DB_MA1_125], "MA1_125");
    for (int n = 0; n < kAtlasNoiseCount; ++n) {
        EXPECT_STREQ(g_Database_CTSCSE_NoiseName[n], kExpectedNoiseNames[n]) << "noise " << n;
    }
    EXPECT_STREQ(g_Database_CTSCSE_NoiseName[CTSCSE_NOISE_BL_HF], "BL_HF");
    EXPECT_STREQ(g_Database_CTSCSE_NoiseName[CTSCSE_NOISE_HF_50], "HF_50");
}

TEST(AtlasTables, ArraysAreTheNamedOnes)
{
    // These compare addresses, not samples: the table entry must be the named array itself, and a
    // copy with equal values would fail.
    EXPECT_EQ(g_Database_CTSCSE[CTSCSE_DB_ANE20000], CTSCSE_Database_ANE20000);
    EXPECT_EQ(g_Database_CTSCSE[CTSCSE_DB_CAL50000], CTSCSE_Database_CAL50000);
    // The MA1 records keep their number but live in arrays named PCTH, so MA1_001 pairs with
    // PCTH001.
    EXPECT_EQ(g_Database_CTSCSE[CTSCSE_DB_MA1_001], CTSCSE_Database_PCTH001);
    EXPECT_EQ(g_Database_CTSCSE[CTSCSE_DB_MA1_125], CTSCSE_Database_PCTH125);
    EXPECT_EQ(g_Database_CTSCSE_Noise[CTSCSE_NOISE_50HZ], CTSCSE_Noise_50HZ);
    EXPECT_EQ(g_Database_CTSCSE_Noise[CTSCSE_NOISE_HF_50], CTSCSE_Noise_HF_50);
    // Records and noise signals share one set, so an array entered twice is found even across the
    // two tables. With 119 records and 14 noise signals the set must end at 133.
    std::set<const void*> distinct;
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        ASSERT_NE(g_Database_CTSCSE[r], nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(g_Database_CTSCSE[r]) % alignof(double), 0u);
        distinct.insert(g_Database_CTSCSE[r]);
    }
    for (int n = 0; n < kAtlasNoiseCount; ++n) {
        ASSERT_NE(g_Database_CTSCSE_Noise[n], nullptr);
        distinct.insert(g_Database_CTSCSE_Noise[n]);
    }
    EXPECT_EQ(distinct.size(), size_t(kAtlasRecordCount + kAtlasNoiseCount));
}

TEST(AtlasTables, Counts)
{
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        if (!g_Database_CTSCSE_Synthetic[r]) {
            continue; // a licensed record keeps its own length
        }
        const std::string name = g_Database_CTSCSE_Name[r];
        const int count = g_Database_CTSCSE_SampleCount[r];
        // The order of the branches matters: the records with a length of their own must be
        // matched before the general branch for names outside MA1, which would expect 1000 of
        // them.
        if (name == "ANE20001") {
            EXPECT_EQ(count, 1500);
        } else if (name == "ANE20002" || name == "CAL20002" || name == "CAL20502") {
            EXPECT_EQ(count, 500) << name;
        } else if (name.compare(0, 3, "MA1") != 0) {
            EXPECT_EQ(count, 1000) << name;
        } else if (name == "MA1_115") {
            EXPECT_EQ(count, 520);
        } else if (name == "MA1_015") {
            EXPECT_EQ(count, 1592);
        } else {
            // Both bounds are strict, which leaves MA1_115 as the single shortest MA1 record and
            // MA1_015 as the single longest.
            EXPECT_GT(count, 520) << name;
            EXPECT_LT(count, 1592) << name;
        }
    }
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        // Runs over licensed records as well, which the loop above passes over: whatever the
        // source, a record has at least one sample.
        EXPECT_GE(g_Database_CTSCSE_SampleCount[r], 1);
    }
}

// About 7 MB of samples, as the licensed atlas has.
TEST(AtlasTables, TotalSize)
{
    if (!AllSynthetic()) {
        GTEST_SKIP() << "built with a licensed atlas";
    }
    size_t bytes = 0;
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        // The count is per channel. Starting the product with sizeof makes it size_t arithmetic;
        // with eight channels, 1000 samples come to 64000 bytes.
        bytes += sizeof(double) * kAtlasChannelCount * g_Database_CTSCSE_SampleCount[r];
    }
    EXPECT_GT(bytes, 6500000u);
    EXPECT_LT(bytes, 7500000u);
}

// FNV-1a over every record's name, count and samples (IEEE bits, little
// endian) and every noise value.
class CFnv1a64 {
public:
    void Add(const void* data, size_t size)
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (size_t k = 0; k < size; ++k) {
            // The byte goes in before the multiplication. Swapping the two steps gives another
            // hash and so another digest.
            m_hash ^= bytes[k];
            // The product wraps modulo 2^64, which is defined for unsigned integers and is part of
            // the algorithm.
            m_hash *= 0x100000001B3ull;
        }
    }
    // Takes the low bytes of value by shifting, lowest first, so the host's byte order has no
    // influence. For example, 0x0102 with 4 bytes adds 02, 01, 00, 00.
    void AddLittleEndian(uint64_t value, int bytes)
    {
        for (int k = 0; k < bytes; ++k) {
            const unsigned char b = static_cast<unsigned char>(value >> (8 * k));
            Add(&b, 1);
        }
    }
    uint64_t Value() const { return m_hash; }

private:
    uint64_t m_hash = 0xCBF29CE484222325ull;
};

uint64_t AtlasDigest()
{
    CFnv1a64 hash;
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        // The terminating zero is hashed too, which marks where the name ends and the count
        // begins.
        hash.Add(g_Database_CTSCSE_Name[r], std::strlen(g_Database_CTSCSE_Name[r]) + 1);
        const int count = g_Database_CTSCSE_SampleCount[r];
        hash.AddLittleEndian(static_cast<uint32_t>(count), 4);
        for (int i = 0; i < kAtlasChannelCount * count; ++i) {
            uint64_t bits;
            // Copies the bit pattern instead of converting the number, so even a change in the
            // last bit, or between 0.0 and -0.0, alters the digest.
            std::memcpy(&bits, &g_Database_CTSCSE[r][i], sizeof bits);
            hash.AddLittleEndian(bits, 8);
        }
    }
    for (int n = 0; n < kAtlasNoiseCount; ++n) {
        for (int i = 0; i < kAtlasNoiseSamples; ++i) {
            // The cast keeps the two's complement pattern of negative values: -1 is hashed as four
            // FF bytes.
            hash.AddLittleEndian(static_cast<uint32_t>(g_Database_CTSCSE_Noise[n][i]), 4);
        }
    }
    return hash.Value();
}

// A change to the models or the generator changes this digest: update it
// together with the change, on purpose. Every compiler and machine the
// library builds on must give the same value.
TEST(AtlasTables, DigestOfTheSyntheticAtlas)
{
    if (!AllSynthetic()) {
        GTEST_SKIP() << "built with a licensed atlas";
    }
    const uint64_t digest = AtlasDigest();
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(digest));
    // Comparing text makes a failure print the new digest in the same hexadecimal form as the
    // constant here.
    EXPECT_STREQ(text, "0x2BB385B1D7EC718B");
}

} // namespace
