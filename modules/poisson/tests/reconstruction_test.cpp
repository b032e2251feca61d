/*
 * Runs the whole reconstruction on sampled shapes and checks the mesh against analytic distance,
 * volume and Euler number. Further tests compare complete outputs bit for bit across repeated
 * runs, thread counts, concurrent calls and harmless changes of the input. The remaining ones
 * cover the fit into the unit cube and failing input, which must throw and leave the outputs as
 * they were. The helpers at the top make the clouds and measure distances in both directions, from
 * mesh to surface and from cloud to mesh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <unordered_map>

#include "mesh_checks.h"
#include "sphere_cloud.h"
#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/poisson/poisson_reconstruction.h"
#include "velkora/poisson/sampled_tree.h"

namespace velkora::poisson {
namespace {

using testing::Cloud;

// The analytic side of a test shape. The Euler number is 2 for a surface like a sphere and 0 for a
// torus.
struct Shape {
    const char* name;
    std::function<Cloud(int)> sample;
    std::function<double(const cv::Point3f&)> distance;  // to the analytic surface
    double volume;
    long euler;
};

constexpr double kPi = 3.14159265358979323846;

// Stretches a unit sphere, so points are denser where the surface is stretched less.
Cloud ellipsoidCloud(int n, float a, float b, float c) {
    Cloud s = testing::sphereCloud(n, 1.f, 11);
    for (size_t i = 0; i < s.points.size(); ++i) {
        const cv::Point3f u = s.points[i];
        s.points[i] = cv::Point3f(a * u.x, b * u.y, c * u.z);
        // The normal follows the gradient of x^2/a^2 + y^2/b^2 + z^2/c^2. At x = a u.x its x part
        // is proportional to x / a^2 = u.x / a; scaling the normal like the point would tilt it
        // the wrong way.
        cv::Point3f g(u.x / a, u.y / b, u.z / c);
        s.normals[i] = g / std::sqrt(g.dot(g));
    }
    return s;
}

// First-order distance to the ellipsoid: |f| / |grad f|.
double ellipsoidDistance(const cv::Point3f& p, double a, double b, double c) {
    const double x = p.x, y = p.y, z = p.z;
    const double f = std::sqrt(x * x / (a * a) + y * y / (b * b) + z * z / (c * c));
    const cv::Point3d g(x / (a * a), y / (b * b), z / (c * c));
    // The gradient of f is g / f, so dividing |f - 1| by its length gives |f - 1| f / |g|. For a =
    // 1 and p = (1.01, 0, 0) that is 0.01 * 1.01 / 1.01 = 0.01. The estimate holds near the
    // surface.
    return std::fabs(f - 1.0) * f / std::sqrt(g.dot(g));
}

Cloud torusCloud(int n, float R, float r) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.f, 2.f * float(kPi));
    Cloud s;
    // Counts accepted points, since some draws are rejected. With R = 1 and r = 0.4 a draw on the
    // outer rim is kept, while one on the inner rim survives with chance 0.6 / 1.4, about 43%.
    while (static_cast<int>(s.points.size()) < n) {
        const float t = u(rng), p = u(rng);
        // Area-uniform: accept by the local circumference.
        if (std::uniform_real_distribution<float>(0.f, R + r)(rng) > R + r * std::cos(p)) continue;
        // Already of unit length, as cos^2 p (cos^2 t + sin^2 t) + sin^2 p = 1.
        const cv::Point3f nrm(std::cos(t) * std::cos(p), std::sin(t) * std::cos(p), std::sin(p));
        s.points.emplace_back((R + r * std::cos(p)) * std::cos(t), (R + r * std::cos(p)) * std::sin(t), r * std::sin(p));
        s.normals.push_back(nrm);
    }
    return s;
}

// Width of a cell when the longest side, padded by 1.1, is cut into 256. A unit sphere gives about
// 2.2 / 256 = 0.0086. The cloud must not be empty, as its first point starts the bounds.
double finestCellWidth(const Cloud& c) {
    cv::Point3f lo = c.points[0], hi = c.points[0];
    for (const auto& p : c.points) {
        lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y), lo.z = std::min(lo.z, p.z);
        hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y), hi.z = std::max(hi.z, p.z);
    }
    return 1.1 * std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}) / 256.0;
}

// Finds which part of the triangle is nearest by testing corner and edge regions before the
// interior. The dot products place p along the two edges from a, seen from each corner; va, vb and
// vc are unscaled barycentric weights.
cv::Point3d closestOnTriangle(const cv::Point3d& p, const cv::Point3d& a, const cv::Point3d& b, const cv::Point3d& c) {
    const cv::Point3d ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    // Behind both edges that leave a, so no point of the triangle is nearer than a itself.
    if (d1 <= 0 && d2 <= 0) return a;
    const cv::Point3d bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    // A weight vc at or below 0 puts p on or beyond edge ab. The foot of the perpendicular is at
    // d1 / (d1 - d3): d1 = 1 and d3 = -3 give a quarter of the way from a.
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const cv::Point3d cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // Reached when no corner or edge region matched, so p projects into the interior. The sum of
    // the weights is the squared length of ab x ac, which scales them to add up to 1.
    const double denom = 1.0 / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// Largest distance from the cloud's points to the mesh surface (infinite when
// a point has no triangle within one cell).
double cloudToMesh(const Cloud& c, const std::vector<cv::Point3f>& v, const std::vector<std::vector<uint64_t>>& f,
                   double cell) {
    std::unordered_multimap<int64_t, size_t> grid;
    // Different bins may share a key. That merely adds candidates, whose true distance is measured
    // anyway, so the minimum stays correct.
    auto key = [&](int64_t x, int64_t y, int64_t z) { return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791); };
    // Floor, not a cast, because a cast would put -0.5 and 0.5 cells into the same bin 0.
    auto bin = [&](double x) { return int64_t(std::floor(x / cell)); };
    for (size_t t = 0; t < f.size(); ++t) {
        int64_t lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            double mn = 1e300, mx = -1e300;
            for (uint64_t i : f[t]) {
                const double x = a == 0 ? v[i].x : a == 1 ? v[i].y : v[i].z;
                mn = std::min(mn, x), mx = std::max(mx, x);
            }
            lo[a] = bin(mn), hi[a] = bin(mx);
        }
        // A triangle is entered in every bin its bounding box touches, so it can be found from any
        // part of it.
        for (int64_t x = lo[0]; x <= hi[0]; ++x)
            for (int64_t y = lo[1]; y <= hi[1]; ++y)
                for (int64_t z = lo[2]; z <= hi[2]; ++z) grid.emplace(key(x, y, z), t);
    }
    double worst = 0;
    for (const auto& p : c.points) {
        const cv::Point3d q(p);
        double best = std::numeric_limits<double>::infinity();
        // A surface point within one cell of q lies at most one bin away on each axis, so these 27
        // bins hold its triangle. A triangle met several times does not change the minimum.
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    auto range = grid.equal_range(key(bin(q.x) + dx, bin(q.y) + dy, bin(q.z) + dz));
                    for (auto it = range.first; it != range.second; ++it) {
                        const auto& t = f[it->second];
                        const cv::Point3d d =
                            closestOnTriangle(q, cv::Point3d(v[t[0]]), cv::Point3d(v[t[1]]), cv::Point3d(v[t[2]])) - q;
                        best = std::min(best, std::sqrt(d.dot(d)));
                    }
                }
        // A point without candidates leaves best infinite, which makes the result infinite and
        // fails the caller's bound.
        worst = std::max(worst, best);
    }
    return worst;
}

// Volumes are 4/3 pi abc with abc = 1 * 0.7 * 0.5 = 0.35 for the ellipsoid, and 2 pi^2 R r^2 with
// r^2 = 0.16 for the torus. The sizes in the sampler, the distance and the volume of an entry must
// change together.
const Shape kShapes[] = {
    {"sphere", [](int n) { return testing::sphereCloud(n); },
     [](const cv::Point3f& p) { return std::fabs(std::sqrt(double(p.dot(p))) - 1.0); }, 4.0 / 3 * kPi, 2},
    {"ellipsoid", [](int n) { return ellipsoidCloud(n, 1.f, 0.7f, 0.5f); },
     [](const cv::Point3f& p) { return ellipsoidDistance(p, 1.0, 0.7, 0.5); }, 4.0 / 3 * kPi * 0.35, 2},
    {"torus", [](int n) { return torusCloud(n, 1.f, 0.4f); },
     [](const cv::Point3f& p) {
         // Distance from the axis less the ring radius 1. Together with z it gives the distance to
         // the ring's centre line: (1.4, 0, 0) has q = 0.4 and lies on the surface.
         const double q = std::sqrt(double(p.x) * p.x + double(p.y) * p.y) - 1.0;
         return std::fabs(std::sqrt(q * q + double(p.z) * p.z) - 0.4);
     },
     2 * kPi * kPi * 0.16, 0},
};

class ReconstructedShape : public ::testing::TestWithParam<int> {};

TEST_P(ReconstructedShape, IsAClosedManifoldCloseToTheSurface) {
    const Shape& shape = kShapes[GetParam()];
    const Cloud cloud = shape.sample(50000);
    std::vector<cv::Point3f> v;
    std::vector<std::vector<uint64_t>> f;
    ASSERT_EQ(poissonReconstruction(cloud.points, cloud.normals, v, f, 2), 1);
    ASSERT_GT(f.size(), 1000u);
    const auto r = testing::checkMesh(v, f);
    testing::expectClosedManifold(r, shape.euler);
    EXPECT_GT(r.volume, 0);
    EXPECT_NEAR(r.volume, shape.volume, 0.01 * shape.volume);
    const double cell = finestCellWidth(cloud);
    double worst = 0, sq = 0;
    for (const auto& p : v) {
        const double d = shape.distance(p);
        worst = std::max(worst, d);
        sq += d * d;
    }
    // No vertex may be more than a cell off the surface, and the root mean square error must stay
    // within a quarter of a cell.
    EXPECT_LE(worst, cell);
    EXPECT_LE(std::sqrt(sq / double(v.size())), cell / 4);
    // The reverse direction. Vertices near the surface say nothing about parts of it that the mesh
    // lacks, whereas a cloud point over such a gap is far from any triangle.
    EXPECT_LE(cloudToMesh(cloud, v, f, cell), cell);
}

// The range is half open, giving indices 0 to 2. It has to grow with kShapes, or a new shape goes
// untested.
INSTANTIATE_TEST_SUITE_P(Shapes, ReconstructedShape, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(kShapes[i.param].name); });

struct Output {
    std::vector<cv::Point3f> v;
    std::vector<std::vector<uint64_t>> f;
};

// Drops the return value, so several callers assert that the faces are not empty before comparing.
Output run(const Cloud& c) {
    Output o;
    poissonReconstruction(c.points, c.normals, o.v, o.f, 2);
    return o;
}

TEST(PoissonReconstruction, UnitCubeFitCentresTheBoxAndScalesItsLongestSide) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A 2 x 1 x 1 box, with a NaN point that must not widen it.
    const std::vector<cv::Point3f> cloud = {{3, -1, 5}, {5, 0, 6}, {nan, 100, 100}, {4, -0.5f, 5.5f}};
    // The centre is (4, -0.5, 5.5) and the scale 1 / (1.1 * 2) = 1 / 2.2. The NaN point's other
    // coordinates are 100, so the whole point has to be ignored, not just its NaN axis.
    const UnitCubeFit fit = boundingCubeTransform(cloud, 1.1f);
    // The shift applies before the scale, in the units of the cloud.
    const auto mapped = [&](const cv::Point3f& p) { return (p + fit.shift) * fit.scale; };
    const cv::Point3f lo = mapped(cloud[0]), hi = mapped(cloud[1]), mid = mapped(cloud[3]);
    EXPECT_NEAR(lo.x, 0.5 - 1 / 2.2, 1e-6);
    EXPECT_NEAR(hi.x, 0.5 + 1 / 2.2, 1e-6);
    // The short sides use the same scale: half a side is 0.5 / 2.2 = 1 / 4.4, so the box keeps its
    // proportions.
    for (float v : {lo.y, lo.z}) EXPECT_NEAR(v, 0.5 - 1 / 4.4, 1e-6);
    for (float v : {hi.y, hi.z}) EXPECT_NEAR(v, 0.5 + 1 / 4.4, 1e-6);
    for (float v : {mid.x, mid.y, mid.z}) EXPECT_NEAR(v, 0.5, 1e-6);
}

TEST(PoissonReconstruction, RunningTwiceGivesTheSameMesh) {
    const Cloud base = testing::sphereCloud(3000);
    const Output first = run(base), second = run(base);
    ASSERT_FALSE(first.f.empty());
    EXPECT_EQ(first.v, second.v);
    EXPECT_EQ(first.f, second.f);
}

TEST(PoissonReconstruction, FollowsTranslationAndScale) {
    const Cloud base = testing::sphereCloud(8000);
    const Output ref = run(base);
    ASSERT_FALSE(ref.f.empty());
    Cloud moved = base;
    const cv::Point3f t(10.f, -3.f, 2.5f);
    const float s = 4.f;
    // Multiplying by 4 is exact in binary floating point, but adding t rounds. The checks below
    // therefore use tolerances where other tests ask for equality.
    for (auto& p : moved.points) p = p * s + t;
    const Output m = run(moved);
    // Rounding may flip a quadrilateral's diagonal; the surface is the same.
    EXPECT_NEAR(double(m.f.size()), double(ref.f.size()), 0.001 * double(ref.f.size()));
    std::vector<cv::Point3f> back;
    double worst = 0;
    for (const auto& p : m.v) {
        // Undoes the move, so the mesh can be measured against the unit sphere and the reference
        // volume.
        back.push_back((p - t) / s);
        worst = std::max(worst, std::fabs(std::sqrt(double(back.back().dot(back.back()))) - 1.0));
    }
    EXPECT_LE(worst, finestCellWidth(base));
    const auto r = testing::checkMesh(back, m.f), r0 = testing::checkMesh(ref.v, ref.f);
    EXPECT_TRUE(r.edgesTwiceOpposite);
    EXPECT_EQ(r.euler, 2);
    EXPECT_NEAR(r.volume, r0.volume, 1e-4 * r0.volume);
}

TEST(PoissonReconstruction, NormalLengthAndRepetitionChangeNothing) {
    const Cloud base = testing::sphereCloud(8000);
    const Output ref = run(base);
    Cloud longer = base;
    // A power of two scales the normals without rounding. Another factor could change their last
    // bits and break the exact comparison.
    for (auto& n : longer.normals) n *= 4.f;
    const Output l = run(longer);
    EXPECT_EQ(l.f, ref.f);
    EXPECT_EQ(l.v, ref.v);
    // Runs the first input again after a different one, so state kept between calls would show as
    // a difference.
    const Output again = run(base);
    EXPECT_EQ(again.f, ref.f);
    EXPECT_EQ(again.v, ref.v);
}

TEST(PoissonReconstruction, ThreadCountChangesNothing) {
    const Cloud base = testing::sphereCloud(8000);
    const Output ref = run(base);
    Output one;
    {
        // The inner block limits the single-thread setting to this one run. Equal output then
        // requires that sums do not depend on how the work is divided.
        velkora::ScopedCvThreads single(1);
        one = run(base);
    }
    EXPECT_EQ(one.f, ref.f);
    EXPECT_EQ(one.v, ref.v);
}

TEST(PoissonReconstruction, BadPointsAreDroppedWithoutChangingTheResult) {
    const Cloud base = testing::sphereCloud(6000);
    const Output ref = run(base);
    Cloud noisy = base;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The bad points go to the end, so the good ones keep their order and their sums round as
    // before.
    noisy.points.push_back({nan, 0, 0});
    noisy.normals.push_back({0, 0, 1});
    noisy.points.push_back({0, inf, 0});
    noisy.normals.push_back({0, 0, 1});
    // This position and the two after it are finite and inside the sphere, so the normal is the
    // sole reason to drop them.
    noisy.points.push_back({0.1f, 0.2f, 0.3f});
    noisy.normals.push_back({0, 0, 0});  // degenerate normal
    noisy.points.push_back({0.2f, 0.2f, 0.3f});
    noisy.normals.push_back({nan, 0, 0});
    noisy.points.push_back({0.3f, 0.2f, 0.3f});
    noisy.normals.push_back({inf, 0, 0});
    const Output o = run(noisy);
    EXPECT_EQ(o.f, ref.f);
    EXPECT_EQ(o.v, ref.v);
}

// The cases leave no points, no finite point, a box of zero size, or no direction to use.
TEST(PoissonReconstruction, UnusableCloudsThrowAndLeaveTheOutputs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<cv::Point3f> points, normals;
    } cases[] = {
        {"empty", {}, {}},
        {"only NaN points", {{nan, 0, 0}, {0, nan, 0}}, {{0, 0, 1}, {0, 0, 1}}},
        {"one position", {{1, 2, 3}, {1, 2, 3}}, {{0, 0, 1}, {1, 0, 0}}},
        {"no usable normal", {{0, 0, 0}, {1, 1, 1}}, {{0, 0, 0}, {nan, 0, 0}}},
    };
    for (const Case& c : cases) {
        // Outputs start with one entry each, so a call that clears or fills them before it throws
        // is noticed.
        std::vector<cv::Point3f> v = {{7, 7, 7}};
        std::vector<std::vector<uint64_t>> f = {{0, 0, 0}};
        EXPECT_THROW(poissonReconstruction(c.points, c.normals, v, f, 2), PoissonError) << c.name;
        EXPECT_EQ(v.size(), 1u) << c.name;
        EXPECT_EQ(f.size(), 1u) << c.name;
    }
}

TEST(PoissonReconstruction, MismatchedCountsFailTheCheck) {
    std::vector<cv::Point3f> cloud(10, cv::Point3f(0, 0, 0)), normals(9, cv::Point3f(0, 0, 1));
    std::vector<cv::Point3f> v = {{1, 1, 1}};
    std::vector<std::vector<uint64_t>> f;
    try {
        poissonReconstruction(cloud, normals, v, f, 2);
        // Reached when nothing was thrown; FAIL ends the test there.
        FAIL();
    } catch (const CheckFailure& e) {
        // The message quotes the checked expression, so renaming those parameters in the function
        // breaks this test.
        EXPECT_NE(e.message().find("cloud.size() == normals.size()"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("10 vs. 9"), std::string::npos) << e.message();
    }
    EXPECT_EQ(v.size(), 1u);
}

TEST(PoissonReconstruction, TwoReconstructionsRunAtOnce) {
    // Different radii make the two results distinct, so data mixed between the calls would be
    // visible.
    const Cloud a = testing::sphereCloud(4000, 1.f, 1), b = testing::sphereCloud(4000, 2.f, 2);
    const Output ra = run(a), rb = run(b);
    Output pa, pb;
    std::thread t1([&] { pa = run(a); });
    std::thread t2([&] { pb = run(b); });
    // Both joins must come before the outputs are read, as the threads write them.
    t1.join();
    t2.join();
    EXPECT_EQ(pa.v, ra.v);
    EXPECT_EQ(pb.v, rb.v);
}

}  // namespace
}  // namespace velkora::poisson
