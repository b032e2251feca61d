#include "velkora/morph/regularization.h"

#include <limits>

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/morph/closest_point_finder.h"
#include "velkora/morph/vertex_neighborhoods.h"

namespace velkora {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

float maxDistance(const std::vector<cv::Point3f>& a, const std::vector<cv::Point3f>& b) {
    float d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, static_cast<float>(cv::norm(a[i] - b[i])));
    return d;
}

// Head-sized meshes (10 cm, edges of about 8 mm) with the weights the callers use.
TEST(VertexAffineTransforms, IdentityGivesZeroTransforms) {
    const Mesh m = testing::icosphere(3, 0.1f);
    cv::Mat T;
    computeVertexAffineTransforms(m.vertices, m.faces, m.vertices, T, 0.001f, 1e-4f, -2);
    ASSERT_EQ(T.rows, static_cast<int>(4 * m.vertices.size()));
    ASSERT_EQ(T.type(), CV_32FC3);
    EXPECT_LT(cv::norm(T, cv::NORM_INF), 1e-6);
}

TEST(VertexAffineTransforms, ExplainATranslationAndFillMissingTargets) {
    // Translation by t: every vertex's transform moves it by t, the one without target too.
    const Mesh m = testing::icosphere(3, 0.1f);
    const cv::Point3f t(0.01f, -0.02f, 0.005f);
    std::vector<cv::Point3f> moved = m.vertices;
    for (auto& p : moved) p += t;
    moved[7] = {kNaN, 0, 0};
    cv::Mat T;
    computeVertexAffineTransforms(m.vertices, m.faces, moved, T, 0.001f, 1.f, -1);
    // Read them the way deformByMatches does: 12 floats per vertex.
    std::vector<cv::Point3f> v = m.vertices;
    std::vector<size_t> self(v.size());
    for (size_t i = 0; i < self.size(); ++i) self[i] = i;
    Neighborhoods none(v.size());
    deformByMatches(T.reshape(1, static_cast<int>(v.size())), v, none, self,
                    std::vector<float>(v.size(), kNaN));
    for (size_t i = 0; i < v.size(); ++i) EXPECT_LT(cv::norm(v[i] - (m.vertices[i] + t)), 2e-4) << i;
}

TEST(VertexAffineTransforms, GlobalAffineMapIsRecoveredAtEveryVertex) {
    // v -> A v + b on a head-sized sphere, at the origin and where a standing avatar's head
    // is: there the data weight's entries reach 1e6 and their rounding to float once made
    // the system indefinite, so the fields came out of a fallback solve, slow and off.
    const cv::Matx33f A(1.05f, 0.02f, 0.f, -0.01f, 0.97f, 0.03f, 0.f, 0.01f, 1.02f);
    const cv::Vec3f b(0.01f, -0.005f, 0.02f);
    for (const cv::Point3f centre : {cv::Point3f(0, 0, 0), cv::Point3f(0.02f, 1.62f, 0.05f)}) {
        SCOPED_TRACE(centre.y);
        Mesh m = testing::icosphere(3, 0.1f);
        for (auto& p : m.vertices) p += centre;
        std::vector<cv::Point3f> moved;
        for (const auto& p : m.vertices) {
            const cv::Vec3f q = A * cv::Vec3f(p.x, p.y, p.z) + b;
            moved.emplace_back(q[0], q[1], q[2]);
        }
        cv::Mat T;
        computeVertexAffineTransforms(m.vertices, m.faces, moved, T, 0.001f, 1e-4f, -2);
        // Each vertex's transform acts like the map on the vertex and on points up to 1 cm
        // around it (where deformByMatches applies it).
        float worst = 0;
        const cv::Point3f around[] = {{0, 0, 0}, {0.01f, 0, 0}, {0, -0.01f, 0}, {0, 0, 0.01f}};
        for (size_t s = 0; s < m.vertices.size(); ++s)
            for (const cv::Point3f& u : around) {
                const cv::Point3f q = m.vertices[s] + u;
                const float h[4] = {q.x, q.y, q.z, 1.f};
                cv::Vec3f d(0, 0, 0);
                for (int l = 0; l < 4; ++l) d += T.at<cv::Vec3f>(static_cast<int>(4 * s + l)) * h[l];
                const cv::Vec3f expect = A * cv::Vec3f(q.x, q.y, q.z) + b - cv::Vec3f(q.x, q.y, q.z);
                worst = std::max(worst, static_cast<float>(cv::norm(d - expect)));
            }
        EXPECT_LT(worst, 1e-3f);
    }
}

// The affine fields as first built, on Eigen's simplicial LDLT: the judge of the supernodal
// solve, which rounds otherwise but must move no vertex by more than 0.1 mm.
cv::Mat referenceAffineTransforms(const std::vector<cv::Point3f>& initial, const Faces& faces,
                                  const std::vector<cv::Point3f>& target, float radius, float smoothness, int power) {
    const size_t n = initial.size();
    Neighborhoods N;
    computeNeighborhoods(initial, faces, N, radius);
    std::vector<Eigen::Triplet<double>> triplets;
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(Eigen::Index(4 * n), 3);
    for (size_t s = 0; s < n; ++s) {
        const cv::Point3f& P = initial[s];
        const float p[4] = {P.x, P.y, P.z, 1.f};
        const bool missing = std::isnan(target[s].x) || std::isnan(target[s].y) || std::isnan(target[s].z);
        const float omega = missing ? 0.f : 1e6f;
        const cv::Point3f q = missing ? cv::Point3f(0, 0, 0) : target[s];
        float diagonal = 1e-6f;
        for (size_t j : N[s]) {
            const float h = smoothness * std::pow(std::max(float(cv::norm(P - initial[j])), 1e-4f), power);
            for (int l = 0; l < 4; ++l) triplets.emplace_back(int(4 * s + l), int(4 * j + l), -h);
            diagonal += h;
        }
        const float d[3] = {q.x - P.x, q.y - P.y, q.z - P.z};
        for (int l = 0; l < 4; ++l) {
            for (int m = 0; m < 4; ++m)
                triplets.emplace_back(int(4 * s + l), int(4 * s + m), omega * p[l] * p[m] + (l == m ? diagonal : 0.f));
            for (int k = 0; k < 3; ++k) rhs(Eigen::Index(4 * s + l), k) += omega * p[l] * d[k];
        }
    }
    Eigen::SparseMatrix<double> A(Eigen::Index(4 * n), Eigen::Index(4 * n));
    A.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
    EXPECT_EQ(solver.info(), Eigen::Success);
    const Eigen::MatrixXd x = solver.solve(rhs);
    cv::Mat T(int(4 * n), 1, CV_32FC3);
    for (int r = 0; r < T.rows; ++r) T.at<cv::Vec3f>(r) = cv::Vec3f(float(x(r, 0)), float(x(r, 1)), float(x(r, 2)));
    return T;
}

TEST(VertexAffineTransforms, SupernodalSolveMovesVerticesAsTheReferenceSolve) {
    // A head-sized sphere bent unevenly, some targets missing, under both callers' weights.
    const Mesh m = testing::icosphere(4, 0.1f);
    std::vector<cv::Point3f> moved;
    for (const auto& p : m.vertices)
        moved.push_back(p + cv::Point3f(0.01f * std::sin(40 * p.y), 0.005f * p.x * p.z * 100, 0.02f * p.y * p.y * 50));
    for (size_t i = 0; i < moved.size(); i += 37) moved[i] = {kNaN, 0, 0};
    struct Case {
        float smoothness;
        int power;
    };
    for (const Case c : {Case{1e-4f, -2}, Case{1.f, -1}}) {
        SCOPED_TRACE(c.power);
        cv::Mat T;
        computeVertexAffineTransforms(m.vertices, m.faces, moved, T, 1e-3f, c.smoothness, c.power);
        const cv::Mat expected = referenceAffineTransforms(m.vertices, m.faces, moved, 1e-3f, c.smoothness, c.power);
        float worst = 0;
        for (size_t s = 0; s < m.vertices.size(); ++s) {
            const cv::Point3f& q = m.vertices[s];
            const float h[4] = {q.x, q.y, q.z, 1.f};
            cv::Vec3f d(0, 0, 0);
            for (int l = 0; l < 4; ++l)
                d += (T.at<cv::Vec3f>(int(4 * s + l)) - expected.at<cv::Vec3f>(int(4 * s + l))) * h[l];
            worst = std::max(worst, float(cv::norm(d)));
        }
        EXPECT_LT(worst, 1e-4f);
    }
}

TEST(RegularizeVertices, ConstantOffsetStaysConstant) {
    const Mesh m = testing::icosphere(2, 0.1f);
    std::vector<cv::Point3f> v = m.vertices;
    for (auto& p : v) p += cv::Point3f(0.01f, 0.02f, -0.01f);
    std::vector<float> w(v.size(), 1e-3f);
    w[0] = 1.f;
    regularizeVertices(m.vertices, v, w, m.faces, 2, 1e-6f, 0.001f, 1e-4f);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_LT(cv::norm(v[i] - m.vertices[i] - cv::Point3f(0.01f, 0.02f, -0.01f)), 1e-5) << i;
}

TEST(RegularizeVertices, WeightRules) {
    const Mesh m = testing::icosphere(1);
    std::vector<cv::Point3f> noisy = m.vertices;
    cv::RNG rng(2);
    for (auto& p : noisy) p += cv::Point3f(rng.gaussian(0.01), rng.gaussian(0.01), rng.gaussian(0.01));

    std::vector<cv::Point3f> v = noisy;
    regularizeVertices(m.vertices, v, std::vector<float>(v.size(), -1.f), m.faces, 2, 1e-6f, 0.001f, 1e-4f);
    EXPECT_EQ(v, m.vertices);  // all reset, no solve

    v = noisy;
    regularizeVertices(m.vertices, v, std::vector<float>(v.size(), kNaN), m.faces, 2, 1e-6f, 0.001f, 1e-4f);
    EXPECT_EQ(v, noisy);  // nothing is a variable

    // Large weights keep the vertices; a small weight follows its neighbours' offsets.
    std::vector<float> w(v.size(), 1e3f);
    w[0] = 1e-9f;
    v = noisy;
    regularizeVertices(m.vertices, v, w, m.faces, 2, 1e-4f, 0.f, 1e-4f);
    EXPECT_LT(cv::norm(v[5] - noisy[5]), 1e-5);
    EXPECT_GT(cv::norm(v[0] - noisy[0]), 1e-4);
}

TEST(RegularizeVertices, ModesKeepTheirFrames) {
    const Mesh m = testing::icosphere(1);
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(0.1, 0.2, 0.3), R);
    std::vector<cv::Point3f> moved;
    for (const auto& p : m.vertices) {
        const cv::Vec3d q = R * cv::Vec3d(p.x, p.y, p.z) * 1.5 + cv::Vec3d(1, 2, 3);
        moved.emplace_back(float(q[0]), float(q[1]), float(q[2]));
    }
    const std::vector<float> w(m.vertices.size(), 1.f);
    std::vector<cv::Point3f> v = moved;
    regularizeVertices(m.vertices, v, w, m.faces, 0, 1e-6f, 0.001f, 1e-4f);
    EXPECT_LT(maxDistance(v, m.vertices), 1e-4f);  // aligned into the template's frame
    v = moved;
    regularizeVertices(m.vertices, v, w, m.faces, 1, 1e-6f, 0.001f, 1e-4f);
    EXPECT_LT(maxDistance(v, moved), 1e-4f);  // a similar copy: zero offsets, own frame
}

TEST(RegularizeVertices, SizeAndNeighbourChecks) {
    const Mesh m = testing::icosphere(0);
    std::vector<cv::Point3f> v = m.vertices;
    EXPECT_THROW(regularizeVertices(m.vertices, v, {1.f}, m.faces, 2, 1e-6f, 0.f, 1e-4f), CheckFailure);
    std::vector<cv::Point3f> shorter(3);
    EXPECT_THROW(regularizeVertices(m.vertices, shorter, std::vector<float>(3, 1.f), m.faces, 2, 1e-6f, 0.f, 1e-4f),
                 CheckFailure);
}

TEST(RemoveMeshIntersections, LeavesTheClearanceForASphereInsideASphere) {
    // An outer sphere only 0.2 mm outside the inner one: pushed out to the 1 mm clearance.
    const Mesh inner = testing::icosphere(4, 0.1f);
    const Mesh outer = testing::icosphere(3, 0.1002f);
    std::vector<cv::Point3f> v = outer.vertices;
    removeMeshIntersections(inner.vertices, inner.faces, v, outer.faces, 0.001f, 0.01f);
    double least = 1e9;
    for (const auto& p : v) least = std::min(least, cv::norm(p) - 0.1);
    EXPECT_GT(least, 0.001 * 0.9);  // the inner faces' chords sit slightly inside radius 0.1
}

TEST(RemoveMeshIntersections, GivesTheSameMeshOnOneThreadAsOnMany) {
    // The searches run side by side; the pushes they find must come in one order.
    const Mesh inner = testing::icosphere(4, 0.1f);
    const Mesh outer = testing::ellipsoid(3, 0.1003f, 0.0998f, 0.1001f);
    std::vector<cv::Point3f> one = outer.vertices, many = outer.vertices;
    {
        const ScopedCvThreads threads(1);
        removeMeshIntersections(inner.vertices, inner.faces, one, outer.faces, 0.001f, 0.01f);
    }
    {
        const ScopedCvThreads threads(8);
        removeMeshIntersections(inner.vertices, inner.faces, many, outer.faces, 0.001f, 0.01f);
    }
    EXPECT_GT(maxDistance(one, outer.vertices), 1e-4f) << "the fixture must push";
    EXPECT_EQ(one, many);
}

TEST(RemoveMeshIntersections, PushesTheOuterMeshOutAndLeavesClearMeshes) {
    const Mesh inner = testing::icosphere(3, 1.f);
    const Mesh outer = testing::icosphere(2, 0.999f);  // slightly inside the inner sphere
    std::vector<cv::Point3f> v = outer.vertices;
    removeMeshIntersections(inner.vertices, inner.faces, v, outer.faces, 0.001f, 0.01f);
    ClosestPointFinder finder;
    finder.vertices = &inner.vertices;
    finder.faces = &inner.faces;
    finder.buildClosestPointFinder();
    for (const auto& p : v) EXPECT_GT(cv::norm(p), 1.0 - 1e-4);  // out of the inner sphere

    const Mesh farOuter = testing::icosphere(2, 1.1f);
    std::vector<cv::Point3f> clear = farOuter.vertices;
    removeMeshIntersections(inner.vertices, inner.faces, clear, farOuter.faces, 0.001f, 0.01f);
    EXPECT_LT(maxDistance(clear, farOuter.vertices), 1e-6f);

    std::vector<cv::Point3f> empty;
    removeMeshIntersections(inner.vertices, inner.faces, empty, {}, 0.001f, 0.01f);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace velkora
