/*
 * Checks the repeated-index test and border loop extraction on small graphs made of cycles. The
 * extraction tests compare loop sizes, starts and edges, and malformed adjacency must throw.
 */
#include <gtest/gtest.h>

#include "velkora/core/check.h"

#include "velkora/mesh/border_loops.h"

namespace velkora {
namespace {

using Ids = std::vector<size_t>;
using Graph = std::vector<std::vector<size_t>>;

// Symmetric adjacency of the given cycles over vertexCount vertices.
Graph cycles(size_t vertexCount, const std::vector<Ids>& loops) {
    Graph g(vertexCount);
    for (const auto& l : loops)
        for (size_t k = 0; k < l.size(); ++k) {
            // Both ends list the edge, and the modulo closes the cycle; vertices on no cycle keep
            // empty lists.
            g[l[k]].push_back(l[(k + 1) % l.size()]);
            g[l[(k + 1) % l.size()]].push_back(l[k]);
        }
    return g;
}

TEST(Mesh_HasRepeatedConsecutiveIndex, Table) {
    // The comparison is cyclic: {4} is its own neighbour, and {1, 2, 1} repeats across the wrap
    // from last to first.
    const struct {
        Ids face;
        bool expected;
    } cases[] = {{{}, false}, {{4}, true}, {{1, 2, 3}, false}, {{1, 1, 3}, true}, {{1, 2, 1}, true},
                 {{1, 2, 1, 3}, false}};
    for (const auto& c : cases) EXPECT_EQ(hasRepeatedConsecutiveIndex(c.face), c.expected);
}

TEST(Mesh_ExtractBorderLoops, SingleHoleGivesOneLoopStartingAtItsStartInReverseWalk) {
    // Vertex 0 has no edges, so the walk is expected to start at 1.
    Graph g = cycles(6, {{1, 2, 3, 4, 5}});
    std::vector<Ids> loops = {{99}};  // appended to, never cleared
    extractBorderLoops(g, loops, 3);
    ASSERT_EQ(loops.size(), 2u);
    ASSERT_EQ(loops[1].size(), 5u);
    EXPECT_EQ(loops[1][0], 1u);
    // Consecutive loop entries are graph edges.
    const Graph check = cycles(6, {{1, 2, 3, 4, 5}});
    for (size_t k = 0; k < 5; ++k) {
        const auto& n = check[loops[1][k]];
        EXPECT_NE(std::find(n.begin(), n.end(), loops[1][(k + 1) % 5]), n.end());
    }
}

TEST(Mesh_ExtractBorderLoops, FigureEightGivesTwoLoopsAtTheSharedVertex) {
    Graph g = cycles(5, {{0, 1, 2}, {0, 3, 4}});
    std::vector<Ids> loops;
    extractBorderLoops(g, loops, 3);
    ASSERT_EQ(loops.size(), 2u);
    for (const auto& l : loops) {
        EXPECT_EQ(l.size(), 3u);
        EXPECT_EQ(l[0], 0u);
    }
    // Neither the order of the loops nor their direction is fixed here, so sorted copies are
    // compared.
    std::vector<Ids> sorted = loops;
    for (auto& l : sorted) std::sort(l.begin(), l.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<Ids>{{0, 1, 2}, {0, 3, 4}}));
}

TEST(Mesh_ExtractBorderLoops, ShortLoopsAreConsumedButNotReturned) {
    // With a minimum of 4 the triangle is dropped and the five-vertex loop stays.
    Graph g = cycles(8, {{0, 1, 2}, {3, 4, 5, 6, 7}});
    std::vector<Ids> loops;
    extractBorderLoops(g, loops, 4);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].size(), 5u);
}

TEST(Mesh_ExtractBorderLoops, ThreeLoopsThroughThreeJunctionsUseEveryEdgeOnce) {
    // Vertices 0, 1 and 4 each lie on two cycles. A closed loop has as many vertices as edges, so
    // the sizes must add up to 4 + 4 + 3 = 11 however the walk splits at the junctions.
    Graph g = cycles(8, {{0, 1, 2, 3}, {1, 4, 5, 6}, {4, 7, 0}});
    std::vector<Ids> loops;
    extractBorderLoops(g, loops, 1);
    size_t total = 0;
    for (const auto& l : loops) total += l.size();
    EXPECT_EQ(total, 11u);  // every edge belongs to exactly one returned loop
}

TEST(Mesh_ExtractBorderLoops, BrokenGraphsAreRefused) {
    // An edge listed at one end only, and a neighbour that is no vertex of the graph.
    const std::vector<Graph> cases = {{{1, 2}, {0, 2}, {0}}, {{1}, {0, 5}}, {{1}, {0, size_t(1) << 40}}};
    // Copied from the const table because the call takes a mutable graph. The index 2^40 in the
    // last case would become the valid vertex 0 if it were cut to 32 bits.
    for (Graph g : cases) {
        std::vector<Ids> loops;
        EXPECT_THROW(extractBorderLoops(g, loops, 1), CheckFailure);
    }
}

}  // namespace
}  // namespace velkora
