/*
 * Fills a FlatKeyMap far enough to force growth, then checks lookup, duplicate inserts, merging
 * and the reserved key.
 */
#include "../src/flat_key_map.h"

#include <gtest/gtest.h>

#include "velkora/core/check.h"

namespace velkora::poisson {
namespace {

TEST(FlatKeyMap, KeepsEveryEntryThroughGrowthAndNeverOverwrites) {
    FlatKeyMap<uint32_t> map;
    // Keys that differ only in high bits, as grid-point keys do.
    for (uint32_t i = 0; i < 5000; ++i) EXPECT_TRUE(map.emplace(uint64_t(i) << 42 | 7, i).second);
    EXPECT_EQ(map.size(), 5000u);
    // Emplacing a key already present returns false and a pointer to the stored value, so 123
    // stays and 99 is dropped.
    const auto again = map.emplace(uint64_t(123) << 42 | 7, 99);
    EXPECT_FALSE(again.second);
    EXPECT_EQ(*again.first, 123u);
    for (uint32_t i = 0; i < 5000; ++i) {
        const uint32_t* v = map.find(uint64_t(i) << 42 | 7);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(*v, i);
    }
    // Each key inserted ends in 7 in its low bits, so 8 and 0 are absent.
    EXPECT_EQ(map.find(8), nullptr);
    EXPECT_EQ(map.find(0), nullptr);

    FlatKeyMap<uint32_t> merged;
    merged.emplace(uint64_t(5) << 42 | 7, 1000);
    // Only key 5 overlaps: it keeps 1000, and the other 4999 entries are copied in.
    merged.insertAll(map);
    EXPECT_EQ(merged.size(), 5000u);
    EXPECT_EQ(*merged.find(uint64_t(5) << 42 | 7), 1000u);
    EXPECT_EQ(*merged.find(uint64_t(6) << 42 | 7), 6u);
}

TEST(FlatKeyMap, RejectsTheReservedKey) {
    FlatKeyMap<float> map;
    EXPECT_THROW(map.emplace(FlatKeyMap<float>::kEmpty, 1.f), CheckFailure);
}

}  // namespace
}  // namespace velkora::poisson
