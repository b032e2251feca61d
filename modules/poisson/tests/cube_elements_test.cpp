#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "velkora/poisson/cube_elements.h"
#include "velkora/poisson/poisson_error.h"

namespace velkora::poisson {
namespace {

TEST(PoissonCubeElements, NumberingFollowsTheLastAxisFirstRule) {
    struct Case {
        int dx, dy, dz, index;
    } cases[] = {
        // corners: 4z + 2y + x
        {0, 0, 0, 0}, {2, 0, 0, 1}, {0, 2, 0, 2}, {2, 2, 2, 7},
        // edges 0-3 in z = 0, 4-7 along z through corner e - 4, 8-11 in z = 1
        {1, 0, 0, 0}, {0, 1, 0, 1}, {2, 1, 0, 2}, {1, 2, 0, 3},
        {0, 0, 1, 4}, {2, 0, 1, 5}, {0, 2, 1, 6}, {2, 2, 1, 7},
        {1, 0, 2, 8}, {2, 1, 2, 10}, {1, 2, 2, 11},
        // faces: z = 0, the side faces spanned by square edge f - 1 and z, z = 1
        {1, 1, 0, 0}, {1, 0, 1, 1}, {0, 1, 1, 2}, {2, 1, 1, 3}, {1, 2, 1, 4}, {1, 1, 2, 5},
    };
    for (const Case& c : cases) {
        const CubeElement e({c.dx, c.dy, c.dz});
        EXPECT_EQ(e.index(), c.index) << c.dx << c.dy << c.dz;
        const CubeElement back(e.dimension(), c.index);
        EXPECT_EQ(back.index(), c.index);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(back.dir[a], e.dir[a]);
    }
    EXPECT_EQ(SquareElement({1, 0}).index(), 0);
    EXPECT_EQ(SquareElement({0, 1}).index(), 1);
    EXPECT_EQ(SquareElement({2, 1}).index(), 2);
    EXPECT_EQ(SquareElement({1, 2}).index(), 3);
}

TEST(PoissonCubeElements, BadDirectionIsFatal) {
    try {
        CubeElement({0, 3, 1});
        FAIL();
    } catch (const PoissonError& e) {
        EXPECT_STREQ(e.what(), "[ERROR] Element::Element: bad direction: 3\n");
    }
}

TEST(PoissonCubeElements, TablesOfEdgesFacesAndIncidentCells) {
    const ElementTables& t = elementTables();
    // Side face f: its edges are cube edge f - 1, the z-edges at the two
    // corners of square edge f - 1, and cube edge f + 7.
    for (int f = 1; f <= 4; ++f) {
        EXPECT_EQ(t.faceEdges[f][0], f - 1);
        EXPECT_EQ(t.faceEdges[f][1], 4 + t.squareEdgeCorners[f - 1][0]);
        EXPECT_EQ(t.faceEdges[f][2], 4 + t.squareEdgeCorners[f - 1][1]);
        EXPECT_EQ(t.faceEdges[f][3], f + 7);
    }
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(t.faceEdges[0][k], k);
        EXPECT_EQ(t.faceEdges[5][k], k + 8);
    }
    EXPECT_EQ(t.cubeEdgeCorners[4][0], 0);
    EXPECT_EQ(t.cubeEdgeCorners[4][1], 4);
    EXPECT_EQ(t.edgeFaces[0][0], 0);
    EXPECT_EQ(t.edgeFaces[0][1], 1);
    // A corner seen from its incident cell i is corner 7 - i, and the cell
    // itself is incident cell 7 (above the corner on every axis) for corner 0.
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(t.cornerSeenFrom[c][i], 7 - i);
    EXPECT_EQ(t.cornerOwnIncident[0], 7);
    EXPECT_EQ(t.cornerIncident[0][7], 13);
    EXPECT_EQ(t.cornerIncident[0][0], 0);
    // Edge 0 (y = 0, z = 0) is shared with the cells at y - 1 and z - 1.
    EXPECT_EQ(t.edgeOwnIncident[0], 3);
    const std::set<int> around0(t.edgeIncident[0], t.edgeIncident[0] + 4);
    EXPECT_EQ(around0, (std::set<int>{9 * 1 + 3 * 0 + 0, 9 * 1 + 3 * 0 + 1, 9 * 1 + 3 * 1 + 0, 13}));
    // The cell across face 1 (y = 0) sees it as face 4.
    EXPECT_EQ(t.faceSeenFrom[1][1 - t.faceOwnIncident[1]], 4);
}

// Every edge of every cell of two depths, from every cell that has it, gets
// one key; two different edges never share a key, whatever their depth.
TEST(PoissonCubeElements, EdgeAndFaceKeysNameThePlaceOnly) {
    const int R = 6;
    for (int K : {1, 2}) {
        std::map<uint64_t, std::tuple<int, int, int, int, int, int>> byKey;
        for (int D : {3, 4}) {
            const int span = 1 << (R - D + 1);
            for (int x = 2; x < 6; ++x)
                for (int y = 2; y < 6; ++y)
                    for (int z = 2; z < 6; ++z)
                        for (int e = 0; e < elementCount(3, K); ++e) {
                            const CubeElement el(K, e);
                            const int o[3] = {x, y, z};
                            int lo[3], hi[3];
                            for (int a = 0; a < 3; ++a) {
                                lo[a] = (o[a] + (el.dir[a] == FRONT)) * span;
                                hi[a] = (o[a] + (el.dir[a] != BACK)) * span;
                            }
                            const auto place = std::make_tuple(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
                            const uint64_t key = elementKey(R, D, o, el);
                            const auto found = byKey.emplace(key, place);
                            EXPECT_EQ(found.first->second, place) << "key " << key << " names two places";
                        }
        }
        std::set<std::tuple<int, int, int, int, int, int>> places;
        for (const auto& kv : byKey) EXPECT_TRUE(places.insert(kv.second).second) << "a place has two keys";
    }
}

}  // namespace
}  // namespace velkora::poisson
