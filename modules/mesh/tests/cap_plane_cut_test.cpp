/*
 * Caps open meshes and judges the result by its properties: edge use, Euler characteristic,
 * triangle winding, area and list sizes. Most cases build a Cup from a polygon and pass its
 * contour, vertices and faces to CapPlaneCut, which edits them in place, so sizes noted before the
 * call tell the cup's faces from the appended ones. The last tests call ModifyTriangulation and
 * ShouldFlip directly on a few triangles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "test_meshes.h"
#include "velkora/core/check.h"
#include "velkora/mesh/cap_plane_cut.h"
#include "velkora/mesh/modify_triangulation.h"

namespace velkora {
namespace {

using Faces = std::vector<std::vector<size_t>>;
using Uv = std::vector<std::vector<cv::Point2d>>;

// A cup: the polygon as an open ring at z = 0 and an apex below it, joined by a fan,
// so the ring is the mesh's only border. The contour runs along the polygon's order.
struct Cup {
    std::vector<cv::Point3f> vertices;
    Faces faces;
    // One entry per polygon corner, with entry k, ring vertex k and polygon point k sharing an
    // index; prev and next are indices into this list.
    std::vector<ContourPoint> contour;
    explicit Cup(const std::vector<cv::Point2f>& polygon) {
        const size_t n = polygon.size();
        cv::Point2f centre(0, 0);
        for (const auto& p : polygon) {
            vertices.emplace_back(p.x, p.y, 0.f);
            centre += p * (1.f / float(n));
        }
        vertices.emplace_back(centre.x, centre.y, -1.f);
        // The apex is vertex n because it is added after the ring. The fan uses each ring edge
        // once and each spoke twice, so a cap closes the surface by using each ring edge once
        // more.
        for (size_t k = 0; k < n; ++k) faces.push_back({n, (k + 1) % n, k});
        for (size_t k = 0; k < n; ++k) {
            ContourPoint c;
            c.x = polygon[k].x;
            c.y = polygon[k].y;
            // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero: for
            // n = 5, the entry before 0 is (0 + 5 - 1) % 5 = 4.
            c.prev = int((k + n - 1) % n);
            c.next = int((k + 1) % n);
            c.vertex = int(k);
            contour.push_back(c);
        }
    }
};

std::vector<cv::Point2f> regularPolygon(size_t n, float radius = 1.f) {
    std::vector<cv::Point2f> p;
    for (size_t k = 0; k < n; ++k) {
        // Angles grow, so the corners run counter-clockwise. The 0.1 radian turn also keeps
        // corners off equal heights; an unturned square would have two corners at y = 0.
        const double a = 2 * CV_PI * double(k) / double(n) + 0.1;
        p.emplace_back(float(radius * std::cos(a)), float(radius * std::sin(a)));
    }
    return p;
}

// Area in the xy plane, ignoring z: positive for counter-clockwise corners, negative for clockwise
// ones. (0,0), (1,0), (0,1) gives 0.5, and swapping the last two gives -0.5.
double signedArea(const std::vector<cv::Point3f>& v, const std::vector<size_t>& f) {
    return 0.5 * ((double(v[f[1]].x) - v[f[0]].x) * (double(v[f[2]].y) - v[f[0]].y) -
                  (double(v[f[2]].x) - v[f[0]].x) * (double(v[f[1]].y) - v[f[0]].y));
}

// Shoelace sum over the closed polygon, positive when counter-clockwise like the contours it is
// compared with.
double polygonArea(const std::vector<cv::Point2f>& p) {
    double a = 0;
    for (size_t k = 0; k < p.size(); ++k) a += double(p[k].x) * p[(k + 1) % p.size()].y - double(p[(k + 1) % p.size()].x) * p[k].y;
    return 0.5 * a;
}

// No refinement: every cap triangle has an edge shorter than this.
CutPlaneParameters unrefined() {
    CutPlaneParameters p;
    p.minEdgeLength = 1e9;
    return p;
}

// A square cup with its cap has 5 vertices, 4 + 2 = 6 faces and 6 * 3 / 2 = 9 edges, and 5 - 9 + 6
// = 2. Vertices that no face uses raise the sum and fail the check too. A failed ASSERT leaves
// this helper but not the calling test.
void expectClosedSurface(const Faces& faces, size_t vertexCount) {
    const auto use = testing::edgeUse(faces);
    for (const auto& e : use) ASSERT_EQ(e.second, 2) << e.first.first << "-" << e.first.second;
    EXPECT_EQ(long(vertexCount) - long(use.size()) + long(faces.size()), 2);  // Euler characteristic
}

TEST(Mesh_CapPlaneCut, ConvexPolygonGetsNMinusTwoClockwiseTriangles) {
    for (size_t n : {3u, 4u, 8u, 33u}) {
        for (bool reverse : {false, true}) {
            Cup cup(regularPolygon(n));
            CutPlaneParameters params = unrefined();
            params.reverseCapOrientation = reverse;
            const size_t before = cup.faces.size();
            ASSERT_TRUE(CapPlaneCut(params, cup.contour, cup.vertices, cup.faces)) << n;
            EXPECT_EQ(cup.contour.size(), n);  // no diagonal
            ASSERT_EQ(cup.faces.size() - before, n - 2);
            // Faces from index before onwards are the cap. Its triangles are clockwise seen from
            // +z by default and counter-clockwise when reversed.
            for (size_t f = before; f < cup.faces.size(); ++f)
                EXPECT_EQ(signedArea(cup.vertices, cup.faces[f]) < 0, !reverse) << n;
            expectClosedSurface(cup.faces, cup.vertices.size());
        }
    }
}

TEST(Mesh_CapPlaneCut, NotchedPolygonsGetADiagonalPerNotchAndCoverTheirArea) {
    const std::vector<std::vector<cv::Point2f>> polygons = {
        {{0, 0}, {2, 0}, {2, 2}, {1, 0.5f}, {0, 2}},          // notch from above: upward sweep
        {{0, 0}, {1, 1.5f}, {2, 0}, {2, 3}, {0, 3}},          // notch from below: downward sweep
        {{0, 0}, {3, 0}, {3, 3}, {2, 1}, {1.5f, 3}, {1, 1}, {0, 3}},  // two notches
        {{0, 0}, {1, 0}, {1, 1}, {0, 1}},                      // equal heights everywhere
        {{0, 0}, {4, 0}, {4, 2}, {3, 2}, {3, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}},  // comb
    };
    const int diagonals[] = {1, 1, 2, 0, -1};  // -1: depends on how ties are raised
    for (size_t c = 0; c < polygons.size(); ++c) {
        Cup cup(polygons[c]);
        const size_t before = cup.faces.size();
        ASSERT_TRUE(CapPlaneCut(unrefined(), cup.contour, cup.vertices, cup.faces)) << c;
        if (diagonals[c] >= 0) {
            // A diagonal adds two contour entries, so the five-corner polygon with one notch ends
            // with 7.
            EXPECT_EQ(cup.contour.size(), polygons[c].size() + 2 * size_t(diagonals[c])) << c;
        }
        // Diagonals cut the polygon into pieces but add no vertices, so the triangle count stays
        // at corners minus two.
        EXPECT_EQ(cup.faces.size() - before, polygons[c].size() - 2) << c;
        double area = 0;
        for (size_t f = before; f < cup.faces.size(); ++f) {
            const double a = signedArea(cup.vertices, cup.faces[f]);
            EXPECT_LT(a, 0) << c;
            // Cap triangles are clockwise and have negative area, so subtracting adds up their
            // sizes. Matching the polygon's area shows that they neither leave a gap nor spill
            // over without an equal error the other way.
            area -= a;
        }
        EXPECT_NEAR(area, polygonArea(polygons[c]), 1e-5) << c;
        expectClosedSurface(cup.faces, cup.vertices.size());
    }
}

TEST(Mesh_CapPlaneCut, ThicknessAddsAStripAndMovesTheCap) {
    const size_t m = 10;
    Cup cup(regularPolygon(m));
    const size_t v0 = cup.vertices.size(), f0 = cup.faces.size();
    CutPlaneParameters params = unrefined();
    params.cutThickness = 0.25f;
    params.capUv = {7, 8};
    Uv uv(f0, {{0, 0}, {1, 0}, {0, 1}});
    std::vector<bool> flags(f0, false);
    // One existing flag is set so that the check after the call can tell whether old entries
    // survive.
    flags[0] = true;
    ASSERT_TRUE(CapPlaneCut(params, cup.contour, cup.vertices, cup.faces, nullptr, &uv, &flags));
    EXPECT_EQ(cup.vertices.size(), v0 + m);
    // The strip has two triangles per border edge and the cap m - 2, so m = 10 adds 20 + 8 = 28
    // faces, strip first. The UV and flag lists must grow by the same amount.
    ASSERT_EQ(cup.faces.size(), f0 + 2 * m + (m - 2));
    ASSERT_EQ(uv.size(), cup.faces.size());
    ASSERT_EQ(flags.size(), cup.faces.size());
    for (size_t f = f0; f < cup.faces.size(); ++f) {
        EXPECT_EQ(uv[f], std::vector<cv::Point2d>(3, cv::Point2d(7, 8)));
        EXPECT_EQ(flags[f], f < f0 + 2 * m) << f;  // strip true, cap false
    }
    EXPECT_TRUE(flags[0]);
    for (size_t f = f0 + 2 * m; f < cup.faces.size(); ++f)
        for (size_t v : cup.faces[f]) EXPECT_FLOAT_EQ(cup.vertices[v].z, 0.25f);
    expectClosedSurface(cup.faces, cup.vertices.size());

    Cup thin(regularPolygon(m));
    CutPlaneParameters tiny = unrefined();
    // A thickness this small counts as none: no second ring appears and the vertex count stays as
    // it was.
    tiny.cutThickness = 1e-5f;
    ASSERT_TRUE(CapPlaneCut(tiny, thin.contour, thin.vertices, thin.faces));
    EXPECT_EQ(thin.vertices.size(), v0);
}

TEST(Mesh_CapPlaneCut, RefinedCapKeepsTheCupWatertightWithMidpointUvs) {
    // Pipeline settings, then forced splits of border edges.
    const double maxFactors[] = {5.0, 0.1};
    // The factor scales the edge limits. At 0.1 they are small enough that edges of the original
    // border get split, which also changes the cup's own faces, their UVs and the loop.
    for (double maxFactor : maxFactors) {
        Cup cup(regularPolygon(48, 2.f));
        Mesh mesh;
        mesh.vertices = cup.vertices;
        mesh.faces = cup.faces;
        CutPlaneParameters base;
        base.qualityRatio = 0.3;
        const CutMeshPlaneModifier modifier(mesh, base, maxFactor, 1.5);
        EXPECT_GT(modifier.parameters().maxEdgeLength, 0.0);
        // Planar UVs: a corner's UV is its vertex's (x, y), and stays so through splits.
        Uv uv;
        for (const auto& f : cup.faces) {
            uv.emplace_back();
            for (size_t v : f) uv.back().emplace_back(cup.vertices[v].x, cup.vertices[v].y);
        }
        const size_t f0 = cup.faces.size(), v0 = cup.vertices.size();
        std::vector<std::vector<size_t>> loops = {{}};
        // The loop starts as the whole ring, in order, so that midpoints can be inserted into it.
        for (size_t k = 0; k < 48; ++k) loops[0].push_back(k);
        ASSERT_TRUE(CapPlaneCut(modifier.parameters(), cup.contour, cup.vertices, cup.faces, &loops, &uv));
        expectClosedSurface(cup.faces, cup.vertices.size());
        if (maxFactor < 1) {
            EXPECT_GT(cup.vertices.size(), v0 + 48) << "border edges were split";
        }
        size_t splitFaces = 0;
        for (size_t f = 0; f < cup.faces.size(); ++f) {
            // Two corners of a cup face differ in (x, y), and so in their planar UVs. They cannot
            // both equal capUv, which makes two matching corners enough to recognise a cap face.
            if (uv[f][0] == base.capUv && uv[f][1] == base.capUv) continue;  // cap face
            // Counts appended faces that are not cap faces: the extra pieces of split cup faces.
            // The comparison adds 0 or 1.
            splitFaces += f >= f0;
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(uv[f][k].x, cup.vertices[cup.faces[f][k]].x, 1e-6);
                EXPECT_NEAR(uv[f][k].y, cup.vertices[cup.faces[f][k]].y, 1e-6);
            }
        }
        if (maxFactor < 1) {
            EXPECT_GT(splitFaces, 0u);
        }
        // The loop follows the border through its new midpoints.
        ASSERT_EQ(loops.size(), 1u);
        // The slice relies on split pieces being stored right after the original faces and before
        // the cap. It then holds the cup without its cap, whose border edges are those used once.
        std::set<size_t> border;
        for (const auto& e : testing::edgeUse(Faces(cup.faces.begin(), cup.faces.begin() + f0 + splitFaces)))
            if (e.second == 1) border.insert(e.first.first), border.insert(e.first.second);
        EXPECT_EQ(loops[0].size(), border.size());
    }
}

TEST(Mesh_CapPlaneCut, FailuresReturnFalseWithTheirMessage) {
    {
        // Reversing the corners makes the contour clockwise, the direction that CapPlaneCut
        // refuses.
        std::vector<cv::Point2f> clockwise = regularPolygon(6);
        std::reverse(clockwise.begin(), clockwise.end());
        Cup cup(clockwise);
        testing::LogCapture log;
        EXPECT_FALSE(CapPlaneCut(unrefined(), cup.contour, cup.vertices, cup.faces));
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Failed!"), 1);
    }
    {
        Cup cup(regularPolygon(3));
        cup.contour.pop_back();  // two points
        // The two remaining points are linked into a closed ring again, so the refusal comes from
        // the count and not from a link to the removed point.
        cup.contour[0].prev = 1;
        cup.contour[1].next = 0;
        testing::LogCapture log;
        EXPECT_FALSE(CapPlaneCut(unrefined(), cup.contour, cup.vertices, cup.faces));
        EXPECT_EQ(log.count(google::GLOG_ERROR, "A cut contour needs at least three points, got 2"), 1);
        std::vector<ContourPoint> none;
        EXPECT_FALSE(CapPlaneCut(unrefined(), none, cup.vertices, cup.faces));
    }
    {
        Cup cup(regularPolygon(5));
        Faces noFaces;
        testing::LogCapture log;
        EXPECT_FALSE(CapPlaneCut(unrefined(), cup.contour, cup.vertices, noFaces));
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Cannot cap a mesh without faces"), 1);
        // A mesh without faces has no edges to derive lengths from; the limits must still come out
        // as numbers, not NaN.
        const Mesh empty;
        const CutMeshPlaneModifier modifier(empty, CutPlaneParameters(), 5.0, 1.5);
        EXPECT_EQ(modifier.parameters().maxEdgeLength, 0.0);
        EXPECT_FALSE(std::isnan(modifier.parameters().minEdgeLength));
    }
    {
        Cup cup(regularPolygon(5));
        // The contour has five entries, so 17 points outside it.
        cup.contour[2].next = 17;
        EXPECT_FALSE(CapPlaneCut(unrefined(), cup.contour, cup.vertices, cup.faces));
    }
}

TEST(Mesh_CapPlaneCut, SelfIntersectingContoursFinishWithValidFaces) {
    // The fixed seed repeats the same contours on each run with the same library.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-1.f, 1.f);
    for (int trial = 0; trial < 200; ++trial) {
        // Gives 4 to 16 points, in random order, so edges may cross.
        std::vector<cv::Point2f> points(4 + trial % 13);
        for (auto& p : points) p = {coord(rng), coord(rng)};
        Cup cup(points);
        CutPlaneParameters params;
        params.maxEdgeLength = 0.3;
        params.qualityRatio = 0.3;
        // Either result is accepted. The test asks that the call ends and, on success, that every
        // face index names an existing vertex.
        if (CapPlaneCut(params, cup.contour, cup.vertices, cup.faces)) {
            for (const auto& f : cup.faces)
                for (size_t v : f) {
                    ASSERT_LT(v, cup.vertices.size());
                }
        }
    }
}

TEST(Mesh_ModifyTriangulation, SplitsLongEdgesOnlyAndRejectsBadTopology) {
    // A right triangle with sides 4, 3 and 5 and area 6; the limits below are chosen around these
    // lengths.
    std::vector<cv::Point3f> vertices = {{0, 0, 0}, {4, 0, 0}, {0, 3, 0}};
    Faces faces;
    Faces cap = {{0, 2, 1}};
    // Short edges, or a minimum above every edge: unchanged.
    const struct {
        double minEdge, maxEdge, refineEdge;
    } unchanged[] = {{0, 100, 100}, {10, 1, 1}};
    for (const auto& l : unchanged) {
        Faces c = cap;
        auto v = vertices;
        ASSERT_TRUE(ModifyTriangulation(v, faces, nullptr, c, nullptr, l.minEdge, l.maxEdge, l.refineEdge, 0.3));
        EXPECT_EQ(c, cap);
        EXPECT_EQ(v.size(), 3u);
    }
    // Longer than the maximum: split at the midpoint of the longest edge, then on.
    Faces c = cap;
    auto v = vertices;
    // Only the sides above 2.6 call for a split. The longest, 5, goes first, and its midpoint ((4
    // + 0) / 2, (0 + 3) / 2) becomes vertex 3.
    ASSERT_TRUE(ModifyTriangulation(v, faces, nullptr, c, nullptr, 0, 2.6, 100, 0.3));
    EXPECT_GT(c.size(), 1u);
    EXPECT_EQ(v[3], cv::Point3f(2, 1.5f, 0));
    double area = 0;
    // Absolute areas, so the sum shows that splitting keeps the covered area whatever the winding.
    for (const auto& f : c) area += std::fabs(signedArea(v, f));
    EXPECT_NEAR(area, 6.0, 1e-5);

    // Three cap triangles on one edge.
    std::vector<cv::Point3f> fan = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {1, 1, 0}};
    // Edge 0-1 belongs to all three triangles, while a surface allows two per edge.
    Faces bad = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    testing::LogCapture log;
    EXPECT_FALSE(ModifyTriangulation(fan, faces, nullptr, bad, nullptr, 0, 0.1, 0.1, 0.3));
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Bad triangulation topology."), 1);

    // One UV entry for an empty face list: mismatched lists throw, whereas bad topology returns
    // false.
    Uv wrong(1);
    EXPECT_THROW(ModifyTriangulation(v, faces, &wrong, c, nullptr, 0, 1, 1, 0.3), CheckFailure);
}

TEST(Mesh_ShouldFlip, DelaunayCriterionForBothOrientations) {
    // Edge (j, k) = (1, 2) between triangle (0, 1, 2) and apex 3.
    const std::vector<cv::Point3d> inside = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1.9, 1.9, 0}};
    const std::vector<cv::Point3d> outside = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 5, 0}};
    // The circle through the first three points has centre (1, 1) and squared radius 2. Apex (5,
    // 5) is at squared distance 32, outside, so the edge stays; (1.9, 1.9) is at 1.62, inside, so
    // it flips.
    EXPECT_FALSE(ShouldFlip(outside, 0, 1, 2, 3, -1));
    EXPECT_TRUE(ShouldFlip(inside, 0, 1, 2, 3, -1));
    // The same triangles listed clockwise.
    EXPECT_TRUE(ShouldFlip(inside, 0, 2, 1, 3, 1));
    // Swapping 1 and 2 reverses the winding and the last argument changes sign with it, so the
    // answers must match those above.
    EXPECT_FALSE(ShouldFlip(outside, 0, 2, 1, 3, 1));
}

}  // namespace
}  // namespace velkora
