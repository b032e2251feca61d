/*
 * Tests several ways of carrying the motion of a source, given as rest and moved vertices, over to
 * a target with other vertices. The calls overwrite the target list they receive, so most tests
 * keep the rest positions aside to work out what is expected. Expected values come from motions
 * with a known answer, such as a similarity, a lifted plane or an offset along the normal. Exact
 * equality is asked where positions are copied or two runs must agree, and a tolerance where
 * rounding enters.
 */
#include "velkora/morph/deformation_transfer.h"

#include <limits>

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/calib3d.hpp>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

float maxDistance(const std::vector<cv::Point3f>& a, const std::vector<cv::Point3f>& b) {
    EXPECT_EQ(a.size(), b.size());
    float d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, static_cast<float>(cv::norm(a[i] - b[i])));
    return d;
}

TEST(PropagateDeformation, EveryVertexAnAnchor) {
    const Mesh src = testing::icosphere(1);
    std::vector<cv::Point3f> moved = testing::similarity(src.vertices, 1.f, {0, 0, 0}, {1, 2, 3});
    // Takes source vertices 5 and 0 in that order, so the result is right only if they are matched
    // by position and not by index; each then gets the moved position exactly.
    std::vector<cv::Point3f> v = {src.vertices[5], src.vertices[0]};
    propagateDeformation(src.vertices, moved, v, {}, false, 1e-5f, 0.f, 1e-4f, 0.f, 0.f);
    EXPECT_EQ(v[0], moved[5]);
    EXPECT_EQ(v[1], moved[0]);

    std::vector<cv::Point3f> empty;
    propagateDeformation(src.vertices, moved, empty, {}, false, 1e-5f, 0.f, 1e-4f, 0.f, 0.f);
    EXPECT_TRUE(empty.empty());
}

TEST(PropagateDeformation, DuplicateSourceFollowsTheLowerIndex) {
    const std::vector<cv::Point3f> init = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}};
    const std::vector<cv::Point3f> moved = {{5, 0, 0}, {1, 0, 0}, {9, 0, 0}};
    // Sources 0 and 2 both share this position but move to x = 5 and x = 9. The -0.f equals 0.f
    // yet differs in its bits, so a bitwise match would miss them.
    std::vector<cv::Point3f> v = {{-0.f, 0, 0}};
    propagateDeformation(init, moved, v, {}, false, 0.f, 0.f, 1e-4f, 0.f, 0.f);
    EXPECT_EQ(v[0], cv::Point3f(5, 0, 0));
}

TEST(PropagateDeformation, TranslationIsFollowedWithRigidPrefit) {
    const Mesh src = testing::icosphere(2);
    const cv::Point3f t(0.3f, -0.2f, 0.1f);
    const std::vector<cv::Point3f> moved = testing::similarity(src.vertices, 1.f, {0, 0, 0}, t);
    Mesh target = testing::icosphere(1, 1.1f);  // no vertex coincides with the source
    std::vector<cv::Point3f> v = target.vertices;
    propagateDeformation(src.vertices, moved, v, target.faces, true, 1e-5f, 0.f, 1e-4f, 0.f, 0.f);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_LT(cv::norm(v[i] - (target.vertices[i] + t)), 1e-4) << i;
}

TEST(TransferDeformation, IdentityAndSimilarity) {
    const Mesh src = testing::ellipsoid(3, 1.f, 0.7f, 0.5f);
    Mesh target = testing::ellipsoid(2, 1.002f, 0.702f, 0.502f);  // just off the source surface
    std::vector<cv::Point3f> v = target.vertices;

    transferDeformation(src.vertices, src.faces, src.vertices, v, target.faces, true, 1e-5f, 0.01f, 0.f, 1e-4f, 0.f,
                        0.f);
    EXPECT_LT(maxDistance(v, target.vertices), 1e-4f);

    const std::vector<cv::Point3f> moved = testing::similarity(src.vertices, 1.3f, {0.2, 0.4, -0.1}, {0.5f, 0, -1});
    v = target.vertices;
    transferDeformation(src.vertices, src.faces, moved, v, target.faces, true, 1e-5f, 0.01f, 0.f, 1e-4f, 0.f, 0.f);
    EXPECT_LT(maxDistance(v, testing::similarity(target.vertices, 1.3f, {0.2, 0.4, -0.1}, {0.5f, 0, -1})), 1e-3f);

    std::vector<cv::Point3f> none;
    transferDeformation(src.vertices, src.faces, moved, none, {}, true, 1e-5f, 0.01f, 0.f, 1e-4f, 0.f, 0.f);
    EXPECT_TRUE(none.empty());
}

TEST(TransferDeformation, TargetNearTheSurfaceFollowsIt) {
    // Source plane lifted by a wide bump; a target grid just above it follows the lift.
    auto bump = [](float x, float y) {
        return 0.1f * std::exp(-((x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f)) / 0.2f);
    };
    const Mesh src = testing::planeGrid(20, 20, 0.05f);
    std::vector<cv::Point3f> moved = src.vertices;
    for (auto& p : moved) p.z = bump(p.x, p.y);
    Mesh target = testing::planeGrid(10, 10, 0.1f);
    for (auto& p : target.vertices) p += cv::Point3f(0.013f, 0.017f, 0.005f);
    target.vertices.emplace_back(0.5f, 0.5f, 0.5f);  // too far for a link, in no face: stays
    std::vector<cv::Point3f> v = target.vertices;
    transferDeformation(src.vertices, src.faces, moved, v, target.faces, false, 1e-5f, 0.01f, 0.f, 1e-4f, 0.f, 0.f);
    // Rows hold 11 vertices: 0 is a corner, 60 is near the middle and 41 is in row 3, column 8.
    // For 60 the expected z is 0.005 plus a lift of about 0.0998.
    for (size_t i : {size_t(0), size_t(5 * 11 + 5), size_t(3 * 11 + 8)}) {
        const cv::Point3f& p = target.vertices[i];
        EXPECT_NEAR(v[i].z, p.z + bump(p.x, p.y), 3e-3) << i;
    }
    EXPECT_EQ(v.back(), target.vertices.back());
}

// A row of T holds 12 numbers; element 3 * l + k is the factor of input l (x, y, z, 1) in the
// displacement along k. A NaN weight makes a vertex use the row of its match unchanged: x = 3 with
// row 1 moves by 3 to 6.
TEST(DeformByMatches, FixedAndAveragedTransforms) {
    // Source transforms: vertex 0 translates by (1, 0, 0), vertex 1 scales x by 2 (d = x).
    cv::Mat T = cv::Mat::zeros(2, 12, CV_32F);
    T.at<float>(0, 9) = 1.f;  // l = 3 (the homogeneous 1), k = 0
    T.at<float>(1, 0) = 1.f;  // l = 0 (x), k = 0
    std::vector<cv::Point3f> v = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const Neighborhoods n = {{1}, {0, 2}, {1}};
    std::vector<cv::Mat> used;
    std::vector<cv::Point3f> all = v;
    deformByMatches(T, all, n, {0, 1, 1}, {kNaN, kNaN, kNaN}, &used);
    EXPECT_EQ(all, (std::vector<cv::Point3f>{{2, 0, 0}, {4, 0, 0}, {6, 0, 0}}));
    ASSERT_EQ(used.size(), 3u);
    // cv::Size puts the width first, so this is 3 rows by 4 columns, filled in element order:
    // element 9 is row 2, column 1.
    EXPECT_EQ(used[0].size(), cv::Size(4, 3));
    EXPECT_FLOAT_EQ(used[0].at<float>(2, 1), 1.f);  // element 9 of the 12

    // Weight 0 between two fixed neighbours: the mean of their transforms (equal spacing).
    std::vector<cv::Point3f> mid = v;
    // Vertex 1 matches row 1, but weight 0 gives that match no say. Both neighbours use row 0, so
    // it moves by 1 to x = 3 instead of doubling to 4.
    deformByMatches(T, mid, n, {0, 1, 0}, {kNaN, 0.f, kNaN}, &used);
    EXPECT_NEAR(used[1].at<float>(2, 1), 1.f, 1e-5);
    EXPECT_NEAR(mid[1].x, 2.f + 1.f, 1e-5);

    // Match 5 is beyond the two rows of T; in the call after it, vertex 0 lists itself as a
    // neighbour.
    EXPECT_THROW(deformByMatches(T, mid, n, {0, 5, 0}, {kNaN, 0.f, kNaN}), CheckFailure);
    EXPECT_THROW(deformByMatches(T, mid, {{0}, {0, 2}, {1}}, {0, 1, 0}, {1.f, 1.f, 1.f}), CheckFailure);
}

TEST(LocalFrames, IdentityAndOffsetAlongTheNormal) {
    const Mesh sphere = testing::icosphere(2);
    std::vector<cv::Point3f> hair = {{0.f, 0.f, 1.05f}, {0.6f, 0.6f, 0.6f}, {-0.2f, 0.98f, 0.1f}};
    std::vector<cv::Point3f> same = hair;
    transferDeformationByLocalFrames(sphere.vertices, sphere.faces, sphere.vertices, same, 0.f);
    EXPECT_LT(maxDistance(same, hair), 1e-4f);

    // A tray: flat in the middle, its rim raised so that the normals span all directions.
    Mesh tray = testing::planeGrid(10, 10, 0.1f);
    for (auto& p : tray.vertices)
        if (p.x < 0.05f || p.x > 0.95f || p.y < 0.05f || p.y > 0.95f) p.z = 0.3f;
    std::vector<cv::Point3f> above = {{0.5f, 0.5f, 0.02f}};
    // The last argument pushes the result along the surface normal: 0.02 + 0.005 = 0.025.
    transferDeformationByLocalFrames(tray.vertices, tray.faces, tray.vertices, above, 0.005f);
    EXPECT_NEAR(above[0].z, 0.025f, 2e-4);
    EXPECT_NEAR(above[0].x, 0.5f, 1e-3);
    EXPECT_NEAR(above[0].y, 0.5f, 1e-3);
}

TEST(LocalFrames, ThreadCountDoesNotChangeTheResult) {
    const Mesh src = testing::ellipsoid(2, 1.f, 0.8f, 0.6f);
    const std::vector<cv::Point3f> moved = testing::similarity(src.vertices, 1.1f, {0.1, 0.2, 0.3}, {0, 0.1f, 0});
    std::vector<cv::Point3f> a = testing::icosphere(1, 1.1f).vertices, b = a;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    transferDeformationByLocalFrames(src.vertices, src.faces, moved, a, 0.005f);
    // Asks for at least 4 threads so that the two runs differ even where the default is 1. The
    // setting outlives the test, so the old value is put back before the check.
    omp_set_num_threads(std::max(threads, 4));
    transferDeformationByLocalFrames(src.vertices, src.faces, moved, b, 0.005f);
    omp_set_num_threads(threads);
    EXPECT_EQ(a, b);
}

TEST(LocalFrames, SingularSystemUnwindsToTheCaller) {
    // A flat source spans only one normal direction: every 3x3 system is singular, raised
    // inside the parallel loop and rethrown here.
    const Mesh plane = testing::planeGrid(4, 4, 0.1f);
    // An exception may not leave an OpenMP region, or the program terminates, so it has to be
    // caught inside the loop and thrown again after it. With 64 equal vertices, several threads
    // can fail in the same run.
    std::vector<cv::Point3f> v(64, cv::Point3f(0.2f, 0.2f, 0.1f));
    try {
        transferDeformationByLocalFrames(plane.vertices, plane.faces, plane.vertices, v, 0.f);
        FAIL() << "expected a failed check";
    } catch (const CheckFailure& e) {
        EXPECT_EQ(e.message(), "Check failed: cv::solve(A, b, x) ");
    }
}

}  // namespace
}  // namespace velkora
