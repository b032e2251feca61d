/*
 * Tests the mesh cleanup steps: welding equal vertices, dropping unused ones, splitting vertices
 * by UV and grouping faces by shared edges. The functions edit their vectors in place, so the
 * tests compare whole results, including index maps and the UVs, weights or extra arrays that must
 * stay in step. Large welding input is checked against meshoptimizer where that is built in, and
 * mismatched lists must throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "velkora/core/check.h"
#include "velkora/core/testing/outside_judge.h"
#include "velkora/mesh/mesh_cleanup.h"

#ifdef VELKORA_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

namespace velkora {
namespace {

using V = std::vector<cv::Point3f>;
using Ids = std::vector<size_t>;
const float kNaN = std::nanf("");

TEST(Mesh_MergeDuplicateVertices, FourVerticesOfOneCellGiveTheMapsOfTwoClasses) {
    // The two positions are 0.001 apart, well under the 0.01 passed below, yet they must stay
    // separate: that argument is not a welding distance.
    V vertices = {{0.001f, 0, 0}, {0.001f, 0, 0}, {0.002f, 0, 0}, {0.002f, 0, 0}};
    Faces faces = {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}};
    Ids oldToNew, newToOld;
    mergeDuplicateVertices(vertices, faces, 0.01f, nullptr, &oldToNew, &newToOld);
    EXPECT_EQ(oldToNew, (Ids{0, 0, 1, 1}));
    // A class is represented by its last input vertex here, 1 and 3 rather than 0 and 2.
    EXPECT_EQ(newToOld, (Ids{1, 3}));
    ASSERT_EQ(vertices.size(), 2u);
    EXPECT_EQ(vertices[0].x, 0.001f);
    EXPECT_EQ(vertices[1].x, 0.002f);
    EXPECT_TRUE(faces.empty());  // every face had two welded corners
}

TEST(Mesh_MergeDuplicateVertices, NothingToWeldLeavesEverythingAndGivesIdentityMaps) {
    V vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {kNaN, 0, 0}, {kNaN, 0, 0}};
    Faces faces = {{0, 1, 2}, {0, 0, 1}, {3, 4, 0}};  // an already degenerate face stays
    const V inV = vertices;
    const Faces inF = faces;
    Ids oldToNew, newToOld;
    mergeDuplicateVertices(vertices, faces, 0.01f, nullptr, &oldToNew, &newToOld);
    EXPECT_EQ(faces, inF);
    // Only sizes are compared, because NaN differs from itself and comparing the vectors would
    // fail even when nothing changed.
    EXPECT_EQ(vertices.size(), inV.size());
    EXPECT_EQ(oldToNew, (Ids{0, 1, 2, 3, 4}));
    EXPECT_EQ(newToOld, oldToNew);
}

TEST(Mesh_MergeDuplicateVertices, WeldedTriangleDropsWithItsUvsAndOthersKeepTheirs) {
    // Vertices 1 and 3 coincide but carry different UVs in different faces.
    V vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    Faces faces = {{0, 1, 3}, {0, 1, 2}, {3, 4, 2}};
    // Each corner has its own UV value, so the checks can tell which face's list moved where.
    UvMapping uv = {{{0, 0}, {1, 1}, {2, 2}}, {{3, 3}, {4, 4}, {5, 5}}, {{6, 6}, {7, 7}, {8, 8}}};
    Ids oldToNew;
    mergeDuplicateVertices(vertices, faces, 0.01f, &uv, &oldToNew);
    // Vertex 3 welds into 1 despite its other UVs, and old vertex 4 moves down to 3. The last face
    // {3, 4, 2} therefore reads {1, 3, 2}.
    EXPECT_EQ(oldToNew, (Ids{0, 1, 2, 1, 3}));
    // Face 0 became degenerate; the last face took its place.
    EXPECT_EQ(faces, (Faces{{1, 3, 2}, {0, 1, 2}}));
    ASSERT_EQ(uv.size(), 2u);
    EXPECT_EQ(uv[0][0], cv::Point2d(6, 6));
    EXPECT_EQ(uv[1][0], cv::Point2d(3, 3));
    EXPECT_EQ(vertices, (V{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
}

TEST(Mesh_MergeDuplicateVertices, MissingAndHugePointsAreSafe) {
    // Infinity equals itself, so the infinite pair tests more than plain comparison. The value
    // 3e38 is finite, but dividing it by 0.01 leaves the float range.
    const float inf = INFINITY;
    V vertices = {{kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}, {inf, 0, 0}, {inf, 0, 0},
                  {3e38f, -3e38f, 0}, {3e38f, -3e38f, 0}, {0, 0, 0}};
    Faces faces = {{0, 1, 6}, {2, 3, 6}, {4, 5, 6}};
    Ids oldToNew;
    mergeDuplicateVertices(vertices, faces, 0.01f, nullptr, &oldToNew);
    // Only the finite huge pair welds; missing and infinite points stay apart.
    EXPECT_EQ(oldToNew, (Ids{0, 1, 2, 3, 4, 4, 5}));
    // Face {4, 5, 6} loses two corners to the weld and is dropped; the other two faces remain.
    EXPECT_EQ(faces.size(), 2u);
}

TEST(Mesh_MergeDuplicateVertices, RejectsMismatchedUvsAndBadIndices) {
    V vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Faces faces = {{0, 1, 2}};
    UvMapping uv;
    EXPECT_THROW(mergeDuplicateVertices(vertices, faces, 0.01f, &uv), CheckFailure);
    Faces bad = {{0, 1, 7}};
    EXPECT_THROW(mergeDuplicateVertices(vertices, bad, 0.01f), CheckFailure);
    // The bad index is refused before the vertices are touched.
    EXPECT_EQ(vertices.size(), 3u);
}

TEST(Mesh_MergeDuplicateVertices, AgreesWithMeshoptimizerOnAMillionVertices) {
#ifndef VELKORA_HAVE_MESHOPTIMIZER
    testing::expectJudgeUnlessLocal("meshoptimizer (libmeshoptimizer-dev)");
    GTEST_SKIP() << "meshoptimizer is not installed";
#else
    const size_t n = 1000000;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(0.f, 1.f);
    std::uniform_int_distribution<size_t> pick(0, n - 1);
    V vertices(n);
    for (auto& v : vertices) v = {coord(rng), coord(rng), coord(rng)};
    // Makes 300,000 random overwrites, which leave many exact duplicates; a later pick may copy a
    // copy or overwrite one.
    for (size_t i = 0; i < n * 3 / 10; ++i) vertices[pick(rng)] = vertices[pick(rng)];
    std::vector<unsigned int> remap(n);
    // Without an index buffer this returns the number of distinct vertices, compared byte by byte.
    // The coordinates hold no NaN or negative zero, so equal bytes and equal values mean the same
    // here.
    const size_t expected =
        meshopt_generateVertexRemap(remap.data(), nullptr, n, vertices.data(), n, sizeof(cv::Point3f));
    Faces faces;
    // A million is 3 * 333,333 + 1, so the last vertex is in no face. It still counts in the
    // expected size, since welding does not remove unused vertices.
    for (size_t i = 0; i + 2 < n; i += 3) faces.push_back({i, i + 1, i + 2});
    Ids oldToNew, newToOld;
    mergeDuplicateVertices(vertices, faces, 0.01f, nullptr, &oldToNew, &newToOld);
    EXPECT_EQ(vertices.size(), expected);
    ASSERT_EQ(newToOld.size(), expected);
    // Same classes: two inputs share an output exactly when meshoptimizer joins them.
    std::vector<long> classOf(expected, -1);
    for (size_t i = 0; i < n; ++i) {
        // The first input of an output class sets its label and later ones must agree; -1 means
        // not set. With equal class counts on both sides, this also rules out one meshoptimizer
        // class being spread over two outputs.
        auto& c = classOf[oldToNew[i]];
        if (c < 0) c = static_cast<long>(remap[i]);
        ASSERT_EQ(c, static_cast<long>(remap[i])) << i;
    }
#endif
}

TEST(Mesh_RemoveUnusedVertices, DropsUnusedAndKeepsWeightsInStep) {
    // No face uses vertices 1 and 4, so old indices 2 and 3 become 1 and 2.
    V vertices = {{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {0, 1, 0}, {8, 8, 8}};
    Faces faces = {{0, 2, 3}, {3, 2, 0}};
    std::vector<float> weights = {0, 1, 2, 3, 4};
    Ids kept;
    removeUnusedVertices(vertices, faces, &weights, &kept);
    EXPECT_EQ(vertices, (V{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(weights, (std::vector<float>{0, 2, 3}));
    EXPECT_EQ(kept, (Ids{0, 2, 3}));
    EXPECT_EQ(faces, (Faces{{0, 1, 2}, {2, 1, 0}}));

    // All used: nothing changes, every index is kept.
    removeUnusedVertices(vertices, faces, &weights, &kept);
    // The map describes this call alone: it is replaced, not combined with the {0, 2, 3} of the
    // first call.
    EXPECT_EQ(kept, (Ids{0, 1, 2}));
    EXPECT_EQ(faces, (Faces{{0, 1, 2}, {2, 1, 0}}));

    std::vector<float> shortWeights = {1};
    EXPECT_THROW(removeUnusedVertices(vertices, faces, &shortWeights), CheckFailure);
}

TEST(Mesh_SplitVerticesByUv, ThreeUvsOnOneVertexGiveTwoCopiesAtTheEnd) {
    V vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    Faces faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}};
    // Vertex 0 has the UVs (0,0), (5,5) and (7,7). The first one seen keeps index 0 and the others
    // get copies 4 and 5; the remaining vertices have one UV each, so they are not copied.
    UvMapping uv = {{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}, {0, 1}, {-1, 0}}, {{7, 7}, {-1, 0}, {1, 0}}};
    std::vector<V> extra = {{{10, 0, 0}, {11, 0, 0}, {12, 0, 0}, {13, 0, 0}}};
    Ids newToInput;
    splitVerticesByUv(vertices, faces, uv, &extra, &newToInput);
    EXPECT_EQ(vertices.size(), 6u);
    EXPECT_EQ(vertices[4], vertices[0]);
    EXPECT_EQ(vertices[5], vertices[0]);
    // The extra array must grow with the vertices, copying its own entry 0 and not the vertex
    // position.
    EXPECT_EQ(extra[0][5], cv::Point3f(10, 0, 0));
    EXPECT_EQ(newToInput, (Ids{0, 1, 2, 3, 0, 0}));
    EXPECT_EQ(faces, (Faces{{0, 1, 2}, {4, 2, 3}, {5, 3, 1}}));
}

TEST(Mesh_SplitVerticesByUv, MissingUvsStayInRange) {
    // A file may leave UVs undefined (NaN); equal missing UVs are one UV, not one per corner.
    V vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    Faces faces = {{0, 1, 2}, {0, 2, 3}};
    // Vertex 0 is missing its UV in both faces, and vertex 3 has one half-missing UV. Neither has
    // a second distinct UV, so no copy is made.
    const UvMapping uv = {{{kNaN, kNaN}, {1, 0}, {0, 1}}, {{kNaN, kNaN}, {0, 1}, {kNaN, 0}}};
    Ids newToInput;
    splitVerticesByUv(vertices, faces, uv, nullptr, &newToInput);
    EXPECT_EQ(vertices.size(), 4u);
    EXPECT_EQ(newToInput, (Ids{0, 1, 2, 3}));
    EXPECT_EQ(faces, (Faces{{0, 1, 2}, {0, 2, 3}}));

    // A vertex with a real UV and a missing one gets a copy for the missing one.
    Faces mixedFaces = {{0, 1, 2}, {0, 2, 3}};
    V mixed = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    const UvMapping mixedUv = {{{0, 0}, {1, 0}, {0, 1}}, {{kNaN, kNaN}, {0, 1}, {-1, 0}}};
    splitVerticesByUv(mixed, mixedFaces, mixedUv);
    EXPECT_EQ(mixed.size(), 5u);
    EXPECT_EQ(mixedFaces, (Faces{{0, 1, 2}, {4, 2, 3}}));
}

TEST(Mesh_SplitVerticesByUv, RejectsShortUvListsBeforeAnyChange) {
    V vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Faces faces = {{0, 1, 2}};
    // The first case has no UV list for the face, the second has two UVs for three corners.
    const std::vector<UvMapping> cases = {UvMapping{}, UvMapping{{{0, 0}, {1, 0}}}};
    for (const auto& uv : cases) {
        EXPECT_THROW(splitVerticesByUv(vertices, faces, uv), CheckFailure);
        EXPECT_EQ(vertices.size(), 3u);
    }
    std::vector<V> shortArray = {{{0, 0, 0}}};
    const UvMapping uv = {{{0, 0}, {1, 0}, {0, 1}}};
    EXPECT_THROW(splitVerticesByUv(vertices, faces, uv, &shortArray), CheckFailure);
}

TEST(Mesh_FaceConnectedComponents, SharedVertexDoesNotConnectButSharedEdgeDoes) {
    // Faces 0 and 2 share edge 1-2; face 1 touches them only at vertex 0.
    const Faces faces = {{0, 1, 2}, {0, 3, 4}, {1, 5, 2}, {3, 6, 4}};
    std::vector<std::vector<size_t>> components;
    std::vector<int> labels;
    getFaceConnectedComponents(faces, components, &labels);
    EXPECT_EQ(components, (std::vector<std::vector<size_t>>{{0, 2}, {1, 3}}));
    EXPECT_EQ(labels, (std::vector<int>{0, 1, 0, 1}));

    // The vector still holds the earlier result, so this also checks that old components are
    // cleared.
    getFaceConnectedComponents({}, components);
    EXPECT_TRUE(components.empty());
}

}  // namespace
}  // namespace velkora
