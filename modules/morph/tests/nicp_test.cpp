/*
 * Checks computeNicp, which bends a template mesh onto a target surface while a stiffness term
 * keeps neighbouring vertices moving alike. The tests build up from no forces, through preset
 * matches alone, to full fits of a sphere onto an ellipsoid, whose equation gives the error
 * directly. Others run the matching step by itself on a single triangle, compare two ways of
 * assembling the system, and make sure that bad weights end in a CheckFailure.
 */
#include "velkora/morph/nicp.h"

#include <limits>

#include <gtest/gtest.h>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

// Compares vertices by index, so b must be at least as long as a.
float maxDistance(const std::vector<cv::Point3f>& a, const std::vector<cv::Point3f>& b) {
    float d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, static_cast<float>(cv::norm(a[i] - b[i])));
    return d;
}

TEST(Nicp, NoPresetsAndNoPassesLeavesTheTemplate) {
    const Mesh t = testing::icosphere(2);
    std::vector<cv::Point3f> result;
    computeNicp(t.vertices, std::vector<float>(t.vertices.size(), 1.f), t.faces, {}, t.vertices, t.faces, result, 0,
                0.1f, false);
    EXPECT_LT(maxDistance(result, t.vertices), 1e-6f);
}

TEST(Nicp, ZeroIterationsSpreadsThePresets) {
    // Without matches only the presets and the stiffness act: two opposite pulls bend the
    // sphere smoothly, one pull alone translates it.
    const Mesh t = testing::icosphere(2);
    const cv::Point3f lift(0, 0, 0.05f);
    const std::vector<float> w(t.vertices.size(), 1.f);
    std::vector<cv::Point3f> result;
    // A preset pairs a point on the template with the place it should reach. Moving the whole mesh
    // by the same lift satisfies the preset and costs no stiffness, so a pure translation is the
    // expected answer.
    computeNicp(t.vertices, w, t.faces, {{t.vertices[0], t.vertices[0] + lift}}, t.vertices, t.faces, result, 0, 0.1f,
                false);
    std::vector<cv::Point3f> lifted = t.vertices;
    for (auto& p : lifted) p += lift;
    EXPECT_LT(maxDistance(result, lifted), 1e-4f);

    // Finds the vertex nearest to the mirror image of vertex 0 through the centre. Adding the two
    // positions gives zero for an exact opposite on a sphere around the origin.
    size_t far = 0;
    for (size_t i = 0; i < t.vertices.size(); ++i)
        if (cv::norm(t.vertices[i] + t.vertices[0]) < cv::norm(t.vertices[far] + t.vertices[0])) far = i;
    // With pulls of +0.05 and -0.05 no translation can satisfy both, so the mesh has to bend.
    computeNicp(t.vertices, w, t.faces, {{t.vertices[0], t.vertices[0] + lift}, {t.vertices[far], t.vertices[far] - lift}},
                t.vertices, t.faces, result, 0, 0.1f, false);
    EXPECT_NEAR(result[0].z - t.vertices[0].z, 0.05f, 5e-3);
    EXPECT_NEAR(result[far].z - t.vertices[far].z, -0.05f, 5e-3);
    double sum = 0;
    for (size_t i = 0; i < t.vertices.size(); ++i) sum += result[i].z - t.vertices[i].z;
    EXPECT_NEAR(sum / t.vertices.size(), 0.0, 5e-3);  // symmetric pulls: no drift
}

TEST(Nicp, FitsASphereOntoAnEllipsoid) {
    const Mesh t = testing::icosphere(3);
    const Mesh target = testing::ellipsoid(4, 1.05f, 0.97f, 1.02f);
    std::vector<cv::Point3f> result;
    computeNicp(t.vertices, std::vector<float>(t.vertices.size(), 1.f), t.faces, {}, target.vertices, target.faces,
                result, 10, 0.1f, false);
    double worst = 0;
    for (const auto& p : result) {
        // Equals 1 on the ellipsoid. The unfitted unit sphere gives 1 / 0.97 = 1.031 along y,
        // about ten times the error allowed below.
        const double r = std::sqrt(p.x * p.x / (1.05 * 1.05) + p.y * p.y / (0.97 * 0.97) + p.z * p.z / (1.02 * 1.02));
        worst = std::max(worst, std::abs(r - 1.0));
    }
    EXPECT_LT(worst, 3e-3);
}

TEST(Nicp, EndsCloseToTheTargetWithPresetsReached) {
    const Mesh t = testing::icosphere(3, 0.1f);
    const Mesh target = testing::ellipsoid(4, 0.105f, 0.097f, 0.102f);
    // One preset: the top of the template to the top of the ellipsoid.
    size_t top = 0;
    // The strict comparison keeps the first of several equally high vertices.
    for (size_t i = 0; i < t.vertices.size(); ++i)
        if (t.vertices[i].y > t.vertices[top].y) top = i;
    const std::vector<PresetMatch> presets = {{t.vertices[top], cv::Point3f(0, 0.097f, 0)}};
    std::vector<cv::Point3f> result;
    computeNicp(t.vertices, std::vector<float>(t.vertices.size(), 1.f), t.faces, presets, target.vertices, target.faces,
                result, 30, 0.1f, false);
    ClosestPointFinder finder;
    finder.vertices = &target.vertices;
    finder.faces = &target.faces;
    // The finder holds pointers to the target's vertices and faces, so they have to be set before
    // building and the target must outlive the finder.
    finder.buildClosestPointFinder();
    double sum = 0;
    // Measured to the closest point of the surface rather than to the nearest vertex, so the
    // spacing of the target's vertices adds no error.
    for (const auto& p : result) sum += cv::norm(finder.findClosestPoint(p) - p);
    EXPECT_LT(sum / result.size(), 0.005);
    EXPECT_LT(cv::norm(result[top] - cv::Point3f(0, 0.097f, 0)), 1e-3);
}

// After the first pass the system's values are written into the first pass's matrix:
// every pass must solve the very system that building it anew gives.
TEST(Nicp, ReusingTheSystemsPatternGivesTheSameFit) {
    const Mesh t = testing::icosphere(3, 0.1f);
    const Mesh target = testing::ellipsoid(4, 0.105f, 0.097f, 0.102f);
    std::vector<float> weights(t.vertices.size(), 1.f);
    for (size_t i = 0; i < weights.size(); i += 7) weights[i] = 0.f;  // stiffer edges here and there
    const std::vector<PresetMatch> presets = {{t.vertices[3], t.vertices[3] * 1.04f},
                                              {t.vertices[40], t.vertices[40] * 0.98f}};
    std::vector<cv::Point3f> reused, rebuilt;
    // The two calls differ only in the last flag, which chooses between refilling the first matrix
    // and building a new one in each pass. Eight passes give the refilling path plenty of use.
    detail::computeNicp(t.vertices, weights, t.faces, presets, target.vertices, target.faces, reused, 8, 0.02f,
                        false, true);
    detail::computeNicp(t.vertices, weights, t.faces, presets, target.vertices, target.faces, rebuilt, 8, 0.02f,
                        false, false);
    ASSERT_EQ(reused.size(), rebuilt.size());
    // Compared for exact equality: a value written into the wrong slot of the matrix would change
    // the solution, and a tolerance could hide it.
    for (size_t i = 0; i < reused.size(); ++i) ASSERT_EQ(reused[i], rebuilt[i]) << i;
    // Without this, two fits that both left the template alone would also compare equal.
    EXPECT_GT(maxDistance(reused, t.vertices), 1e-3f) << "the fit moved the template";
}

TEST(Nicp, MatchingFailureReachesTheCaller) {
    // A NaN weight takes part in matching and fails its check on a worker; the caller sees it.
    const Mesh t = testing::icosphere(2);
    std::vector<float> w(t.vertices.size(), 1.f);
    // NaN is not equal to zero, so a test for weight 0 does not drop this vertex from matching.
    w[5] = std::numeric_limits<float>::quiet_NaN();
    std::vector<cv::Point3f> result;
    EXPECT_THROW(computeNicp(t.vertices, w, t.faces, {}, t.vertices, t.faces, result, 2, 0.1f, false), CheckFailure);
}

TEST(Nicp, MatchingBodySkipsFarAndBackFacingMatches) {
    // Target: one triangle in the z = 0 plane facing +z.
    const std::vector<cv::Point3f> target = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
    const std::vector<std::vector<size_t>> faces = {{0, 1, 2}};
    ClosestPointFinder finder;
    finder.vertices = &target;
    finder.faces = &faces;
    finder.buildClosestPointFinder();
    const std::vector<cv::Point3f> faceNormals = {{0, 0, 1}};
    // In order: near and facing the same way as the triangle, near but facing away, 0.5 from the
    // plane against a limit of 0.1, and near with weight 0.
    const std::vector<cv::Point3f> vertices = {{0, 0, 0.05f}, {0, 0, 0.05f}, {0, 0, 0.5f}, {0, 0, 0.05f}};
    const std::vector<cv::Point3f> normals = {{0, 0, 1}, {0, 0, -1}, {0, 0, 1}, {0, 0, 1}};
    const std::vector<float> weights = {2.f, 1.f, 1.f, 0.f};
    // The fill values 9 and -1 are ones that matching would not produce here, so an entry that was
    // skipped altogether can be told from one that was rejected with weight 0.
    std::vector<cv::Point3f> points(4, {9, 9, 9});
    std::vector<float> w(4, -1.f);
    // The body is called directly on a range, without the solver and without a thread pool.
    NicpMatchingBody(points, w, weights, vertices, finder, normals, faceNormals, 0.1f)(cv::Range(0, 4));
    // The weight falls linearly with distance: 0.05 of the permitted 0.1 leaves 1 - 0.5 = 0.5, and
    // 0.5 * 10000 * 2 gives 10000.
    EXPECT_FLOAT_EQ(w[0], (1.f - 0.5f) * 10000.f * 2.f);
    EXPECT_EQ(points[0], cv::Point3f(0, 0, 0));
    EXPECT_EQ(w[1], 0.f);   // faces the other way
    EXPECT_EQ(w[2], 0.f);   // beyond the matching distance
    EXPECT_EQ(w[3], -1.f);  // weight 0: never matched, left alone

    // A NaN template weight takes part and fails the weight check.
    const std::vector<float> nanWeights = {std::numeric_limits<float>::quiet_NaN(), 1.f, 1.f, 1.f};
    // The range holds vertex 0 only, the one with the NaN weight.
    EXPECT_THROW(NicpMatchingBody(points, w, nanWeights, vertices, finder, normals, faceNormals, 0.1f)(cv::Range(0, 1)),
                 CheckFailure);
}

TEST(Nicp, WeightCountIsChecked) {
    const Mesh t = testing::icosphere(0);
    std::vector<cv::Point3f> result;
    // The undivided icosphere has 12 vertices, so a single weight does not match.
    EXPECT_THROW(computeNicp(t.vertices, {1.f}, t.faces, {}, t.vertices, t.faces, result, 1, 0.1f, false), CheckFailure);
}

}  // namespace
}  // namespace velkora
