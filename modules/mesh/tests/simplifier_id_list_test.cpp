#include <gtest/gtest.h>

#include <vector>

#include "velkora/mesh/simplifier_id_list.h"

namespace velkora {
namespace {

std::vector<int> entries(const SimplifierIdList& list) { return std::vector<int>(list.begin(), list.end()); }

SimplifierIdList listOf(int size) {
    SimplifierIdList list;
    for (int k = 0; k < size; ++k) list.push_back(100 + k);
    return list;
}

// Sizes in place, at the edge of the place and spilled to the heap, where find works
// on whole groups of four.
const int kSizes[] = {0, 1, 3, 4, 5, 7, 8, 9, 12, 13, 17, 40};

TEST(Mesh_SimplifierIdList, FindsEveryEntryAndNothingElse) {
    for (int size : kSizes) {
        const SimplifierIdList list = listOf(size);
        ASSERT_EQ(list.size(), size_t(size));
        for (int k = 0; k < size; ++k) EXPECT_EQ(list.find(100 + k), k) << "size " << size;
        EXPECT_EQ(list.find(100 + size), -1) << "size " << size;
        EXPECT_EQ(list.find(0), -1) << "size " << size;  // the zeroes past the entries
        EXPECT_FALSE(list.contains(99));
    }
}

TEST(Mesh_SimplifierIdList, MatchBitsMarkEveryEqualEntryAmongTheFirst32) {
    for (int size : kSizes) {
        SimplifierIdList list = listOf(size);
        for (int k = 0; k < size; ++k)
            EXPECT_EQ(list.matchBits(100 + k), k < 32 ? 1u << k : 0u) << "size " << size << " entry " << k;
        EXPECT_EQ(list.matchBits(0), 0u) << "size " << size;  // the zeroes past the entries
        if (size == 0) continue;
        list.pop_back();
        EXPECT_EQ(list.matchBits(100 + size - 1), 0u) << "size " << size;
    }
    SimplifierIdList repeated = listOf(10);
    repeated.push_back(103);
    EXPECT_EQ(repeated.matchBits(103), (1u << 3) | (1u << 10));
}

TEST(Mesh_SimplifierIdList, FirstOfEqualEntriesIsFound) {
    SimplifierIdList list = listOf(10);
    list.push_back(103);
    list.push_back(109);
    EXPECT_EQ(list.find(103), 3);
    EXPECT_EQ(list.find(109), 9);
}

TEST(Mesh_SimplifierIdList, RemovedEntriesAreNotFound) {
    for (int size : kSizes) {
        if (size == 0) continue;
        SimplifierIdList list = listOf(size);
        list.pop_back();  // its value stays in memory past the size
        EXPECT_EQ(list.find(100 + size - 1), -1) << "size " << size;
        list.clear();
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(list.find(100), -1) << "size " << size;
        list.push_back(7);  // a cleared list is reused
        EXPECT_EQ(entries(list), std::vector<int>{7});
    }
}

TEST(Mesh_SimplifierIdList, CopiesAndMovesKeepTheEntries) {
    for (int size : kSizes) {
        const SimplifierIdList original = listOf(size);
        const std::vector<int> expected = entries(original);

        SimplifierIdList copy(original);
        EXPECT_EQ(entries(copy), expected);
        copy.push_back(1);  // the copy owns its entries
        EXPECT_EQ(entries(original), expected);

        SimplifierIdList assigned = listOf(20);
        assigned = original;
        EXPECT_EQ(entries(assigned), expected);
        SimplifierIdList small = listOf(2);
        small = listOf(size);
        EXPECT_EQ(entries(small), expected);

        SimplifierIdList source(original);
        SimplifierIdList moved(std::move(source));
        EXPECT_EQ(entries(moved), expected);
        EXPECT_TRUE(source.empty());  // NOLINT: a moved-from list is empty and usable
        source.push_back(5);
        EXPECT_EQ(entries(source), std::vector<int>{5});

        SimplifierIdList target = listOf(11);
        target = std::move(moved);
        EXPECT_EQ(entries(target), expected);
        for (int k = 0; k < size; ++k) EXPECT_EQ(target.find(100 + k), k);
    }
}

TEST(Mesh_SimplifierIdList, SwapWithLastRemovalKeepsTheRestInOrder) {
    // The records remove an entry by overwriting it with the last one.
    SimplifierIdList list = listOf(11);
    const int k = list.find(102);
    list[k] = list.back();
    list.pop_back();
    EXPECT_EQ(entries(list), (std::vector<int>{100, 101, 110, 103, 104, 105, 106, 107, 108, 109}));
    EXPECT_EQ(list.find(110), 2);
    EXPECT_EQ(list.find(102), -1);
}

}  // namespace
}  // namespace velkora
