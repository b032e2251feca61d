/*
 * Pins down how the engine's float buffer grows, copies and swaps. The tests fill a tensor with
 * recognisable values, force it through a growth path, and then check capacity, size, contents and
 * 64-byte alignment. Capacity is checked exactly because resize and append follow different growth
 * rules, and shrinking keeps the storage.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "velkora/inference/engine_tensor.h"

namespace velkora {
namespace {

TEST(EngineTensor, ResizeGrowsToTwiceTheCapacityAndKeepsContents) {
    EngineTensor t;
    t.resize(10);
    EXPECT_EQ(t.capacity, 10u);
    for (int i = 0; i < 10; ++i) t.data[i] = float(i);
    t.resize(12);  // max(12, 20)
    EXPECT_EQ(t.capacity, 20u);
    EXPECT_EQ(t.size, 12u);
    t.resize(50);  // max(50, 40)
    EXPECT_EQ(t.capacity, 50u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t.data[i], float(i));
    t.resize(3);
    EXPECT_EQ(t.capacity, 50u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.data) % 64, 0u);
}

TEST(EngineTensor, GrowingPastSeveralMegabytesKeepsContentsCapacityAndAlignment) {
    EngineTensor t;
    t.resize(1000);
    for (int i = 0; i < 1000; ++i) t.data[i] = float(i);
    const uint64_t large = 3000001;  // 12 MB, not a whole number of large pages
    t.resize(large);
    EXPECT_EQ(t.capacity, large);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.data) % 64, 0u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(t.data[i], float(i));
    // Writing the very last element shows that the whole requested size is usable, not only the
    // part carried over.
    t.data[large - 1] = 7.f;
    const EngineTensor copy(t);
    EXPECT_EQ(copy.size, large);
    EXPECT_EQ(copy.data[999], 999.f);
    EXPECT_EQ(copy.data[large - 1], 7.f);
}

TEST(EngineTensor, AppendGrowthRules) {
    // The 17 values not listed are 0. The array must hold at least the largest append below, which
    // is 20.
    const float values[20] = {1, 2, 3};
    struct Case {
        uint64_t size, appended, capacity;
    } cases[] = {
        {0, 5, 5},    // empty: exactly m
        {2, 1, 16},   // at least 16
        {10, 20, 30}, // size + m
    };
    for (const Case& c : cases) {
        EngineTensor t;
        if (c.size) t.resize(c.size);
        t.append(values, c.appended);
        EXPECT_EQ(t.capacity, c.capacity) << c.size << " + " << c.appended;
        EXPECT_EQ(t.size, c.size + c.appended);
        // The first appended value must land right behind the old contents.
        EXPECT_EQ(t.data[c.size], 1.f);
    }
}

TEST(EngineTensor, AppendingItselfWhileGrowingKeepsBothHalves) {
    EngineTensor t;
    t.resize(4);
    for (int i = 0; i < 4; ++i) t.data[i] = float(i + 1);
    // Both size and capacity are 4, so the append must reallocate. Releasing the old block before
    // copying from it would read freed memory.
    t.append(t);  // grows: the source is the storage being replaced
    ASSERT_EQ(t.size, 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.data[i], float(i % 4 + 1)) << i;
}

TEST(EngineTensor, CopyHasTheSourceSizeAsCapacityAndSwapExchangesAll) {
    EngineTensor a;
    a.resize(40);
    // Shrinking leaves a capacity of 40 behind, which the copy must not inherit.
    a.resize(7);
    a.data[6] = 3.f;
    EngineTensor b = a;
    EXPECT_EQ(b.capacity, 7u);
    EXPECT_EQ(b.data[6], 3.f);
    EXPECT_NE(b.data, a.data);
    // Remembered to show that swap hands over the storage itself instead of copying values.
    float* da = a.data;
    EngineTensor c;
    c.resize(2);
    a.swap(c);
    EXPECT_EQ(c.data, da);
    EXPECT_EQ(c.capacity, 40u);
    EXPECT_EQ(a.size, 2u);
}

TEST(EngineTensor, ReserveReportsAnImpossibleSizeInsteadOfThrowing) {
    EngineTensor t;
    // 2^62 floats of 4 bytes are 2^64 bytes, which wraps to 0, so an unguarded request would look
    // like a tiny one that succeeds.
    EXPECT_FALSE(t.reserve(uint64_t(1) << 62));
    EXPECT_EQ(t.data, nullptr);
    EXPECT_TRUE(t.reserve(100));
    EXPECT_EQ(t.capacity, 100u);
    EXPECT_EQ(t.size, 0u);
}

}  // namespace
}  // namespace velkora
