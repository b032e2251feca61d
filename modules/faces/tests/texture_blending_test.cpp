#include "velkora/faces/texture_blending.h"

#include <cmath>
#include <limits>

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"

namespace velkora {
namespace {

cv::Mat noise(cv::Size size, uint64_t seed) {
    cv::Mat m(size, CV_8UC3);
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

TEST(TextureBlending, WeightsOfOneKeepTheTextureExactly) {
    cv::Mat tex = noise({64, 48}, 1);
    const cv::Mat before = tex.clone();
    blendTextureWithTemplate(tex, noise({64, 48}, 2), cv::Mat(48, 64, CV_32FC1, cv::Scalar(1.f)), {32, 32}, 1.f, 1e-4f,
                             false, false);
    EXPECT_EQ(cv::norm(tex, before, cv::NORM_INF), 0.0);
}

TEST(TextureBlending, TemplateEqualToTextureGivesTheTemplate) {
    cv::Mat tex = noise({40, 40}, 3);
    const cv::Mat templ = tex.clone();
    blendTextureWithTemplate(tex, templ, cv::Mat(), {20, 20}, 1.f, 1e-4f, false, false);
    EXPECT_EQ(cv::norm(tex, templ, cv::NORM_INF), 0.0);
}

TEST(TextureBlending, MixesByWeightAndKeepsWeightOne) {
    // Uniform texture 200 over template 100: the field is the constant 100, so every free
    // texel gets 200 whatever its weight; a weight of exactly 1 keeps even a changed texel.
    cv::Mat tex(16, 16, CV_8UC3, cv::Scalar::all(200));
    tex.at<cv::Vec3b>(3, 3) = cv::Vec3b(7, 7, 7);
    const cv::Mat templ(16, 16, CV_8UC3, cv::Scalar::all(100));
    cv::Mat w(16, 16, CV_32FC1, cv::Scalar(0.5f));
    w.at<float>(3, 3) = 1.f;
    blendTextureWithTemplate(tex, templ, w, {16, 16}, 1.f, 0.f, false, false);
    EXPECT_EQ(tex.at<cv::Vec3b>(3, 3), cv::Vec3b(7, 7, 7));
    EXPECT_NEAR(tex.at<cv::Vec3b>(10, 10)[0], 200, 1);
}

TEST(TextureBlending, ResultsDoNotDependOnTheThreadCount) {
    const cv::Mat templ = noise({64, 64}, 5);
    cv::Mat w(64, 64, CV_32FC1);
    cv::RNG(6).fill(w, cv::RNG::UNIFORM, 0.f, 1.2f);
    cv::Mat a = noise({64, 64}, 4), b = a.clone();
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    blendTextureWithTemplate(a, templ, w, {32, 32}, 1.f, 1e-4f, true, false);
    cv::setNumThreads(std::max(threads, 4));
    blendTextureWithTemplate(b, templ, w, {32, 32}, 1.f, 1e-4f, true, false);
    cv::setNumThreads(threads);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

TEST(TextureBlending, OutOfRangeResultsSaturate) {
    // Without weights every texel becomes template + smoothed difference. Next to a band whose
    // difference is +255 (or -255), a template at 255 (or 0) is pushed past the 8-bit range.
    struct Case {
        double bandTexture, bandTemplate, rest, expected;
    };
    for (const Case& c : {Case{255, 0, 255, 255}, Case{0, 255, 0, 0}}) {
        cv::Mat tex(8, 16, CV_8UC3, cv::Scalar::all(c.rest));
        cv::Mat templ(8, 16, CV_8UC3, cv::Scalar::all(c.rest));
        tex.colRange(0, 8).setTo(cv::Scalar::all(c.bandTexture));
        templ.colRange(0, 8).setTo(cv::Scalar::all(c.bandTemplate));
        blendTextureWithTemplate(tex, templ, cv::Mat(), {16, 8}, 1.f, 0.f, false, false);
        for (int x = 8; x < 11; ++x) EXPECT_EQ(tex.at<cv::Vec3b>(4, x)[0], c.expected) << x;
    }
}

TEST(TextureBlending, WrapCouplesTheOuterColumns) {
    // Differences fixed (weight 1) in column 0 only; with wrapX the last column hears them.
    const cv::Mat templ(8, 16, CV_8UC3, cv::Scalar::all(100));
    cv::Mat w(8, 16, CV_32FC1, cv::Scalar(0.f));
    w.col(0).setTo(0.999f);
    auto run = [&](bool wrap) {
        cv::Mat tex(8, 16, CV_8UC3, cv::Scalar::all(100));
        tex.col(0).setTo(cv::Scalar::all(200));
        blendTextureWithTemplate(tex, templ, w, {16, 8}, 1.f, 0.1f, wrap, false);
        return int(tex.at<cv::Vec3b>(4, 15)[0]);
    };
    EXPECT_GT(run(true), run(false) + 10);
}

TEST(UvSeams, FindsEdgesDrawnTwiceOnly) {
    // Two triangles sharing edge (1, 2); drawn at two places of the texture, then at one.
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    m.faces = {{0, 1, 2}, {2, 1, 3}};
    m.parametrization.uvMapping = {{{0, 0}, {10, 0}, {0, 10}}, {{20, 10}, {30, 0}, {30, 10}}};
    UvSeams seams;
    findUvSeams(m, seams);
    ASSERT_EQ(seams.size(), 1u);
    ASSERT_EQ(seams[0].size(), 2u);
    EXPECT_EQ(seams[0][0], (UvSegment{10, 0, 0, 10}));  // A at vertex 1, B at vertex 2
    EXPECT_EQ(seams[0][1], (UvSegment{30, 0, 20, 10}));

    m.parametrization.uvMapping[1] = {{0, 10}, {10, 0}, {10, 10}};
    findUvSeams(m, seams);
    EXPECT_TRUE(seams.empty());

    // With a vertex map, two vertices compared as one make their edges meet.
    Mesh split;
    split.vertices = m.vertices;
    split.faces = {{0, 1, 2}, {3, 1, 2}};
    split.parametrization.uvMapping = {{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}, {1, 0}, {0, 1}}};
    const std::vector<size_t> map = {0, 1, 2, 0};
    findUvSeams(split, seams, &map);
    EXPECT_EQ(seams.size(), 2u);  // edges (0,1) and (0,2) are drawn twice
}

TEST(UvSeams, SeamCouplingReducesTheJump) {
    // Two islands of the texture meet along a seam; their differences are opposite. Coupling
    // across the seam pulls the two sides of the edge together.
    const cv::Size size(32, 16);
    const cv::Mat templ(size, CV_8UC3, cv::Scalar::all(128));
    cv::Mat w(size, CV_32FC1, cv::Scalar(0.f));
    w.col(0).setTo(0.99f);
    w.col(31).setTo(0.99f);
    cv::Mat base(size, CV_8UC3, cv::Scalar::all(128));
    base.col(0).setTo(cv::Scalar::all(28));
    base.col(31).setTo(cv::Scalar::all(228));
    // Island one spans columns 0..15, island two 16..31 (a gap column keeps them apart).
    w.col(15).setTo(1.f);
    w.col(16).setTo(1.f);
    const UvSeams seams = {{{14, 0, 14, 15}, {17, 0, 17, 15}}};
    auto jump = [&](const UvSeams* s) {
        cv::Mat tex = base.clone();
        blendTextureWithTemplate(tex, templ, w, size, 1.f, 1e-4f, false, false, s);
        return std::abs(int(tex.at<cv::Vec3b>(8, 14)[0]) - int(tex.at<cv::Vec3b>(8, 17)[0]));
    };
    EXPECT_LT(jump(&seams) * 4, jump(nullptr));

    // A seam whose two segments land on one texel couples nothing and does no harm.
    const UvSeams coincident = {{{14, 0, 14, 15}, {14.2f, 0, 14.2f, 15}}};
    EXPECT_EQ(jump(&coincident), jump(nullptr));

    // Segments without a place in the texture (missing or unbounded UVs) couple nothing.
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    const UvSeams unplaced = {{{14, 0, 14, 15}, {nan, 0, 17, 15}}, {{14, 0, 14, 15}, {17, inf, 17, 15}},
                              {{14, 0, 14, 15}, {17, 0, 3e9f, 15}}};
    EXPECT_EQ(jump(&unplaced), jump(nullptr));
}

TEST(TextureBlending, SeveralTexturesAtOnceGiveWhatOneCallEachGives) {
    // Sharing the factorisation must not change a byte, with or without weights, seams,
    // wrapping and resizing; a later pair may even read the texture an earlier one wrote.
    const cv::Size size(48, 32);
    cv::Mat weights(size, CV_32FC1);
    cv::RNG(7).fill(weights, cv::RNG::UNIFORM, 0.f, 1.2f);
    const UvSeams seams = {{{10, 2, 10, 30}, {40, 2, 40, 30}}};
    struct Case {
        const char* name;
        cv::Size working;
        bool withWeights, wrap, withSeams, chained;
    };
    for (const Case& c : {Case{"weights and seams", {24, 16}, true, false, true, false},
                          Case{"no weights, wrapped", {24, 16}, false, true, false, false},
                          Case{"full working size", size, true, false, false, false},
                          Case{"second template is the first texture", {24, 16}, true, false, true, true}}) {
        const cv::Mat w = c.withWeights ? weights : cv::Mat();
        const UvSeams* s = c.withSeams ? &seams : nullptr;
        const cv::Mat templA = noise(size, 8), textureA = noise(size, 9), textureB = noise(size, 10);
        const cv::Mat templB = noise(size, 11);

        cv::Mat a1 = textureA.clone(), b1 = textureB.clone();
        blendTextureWithTemplate(a1, templA, w, c.working, 1.f, 1e-4f, c.wrap, false, s);
        blendTextureWithTemplate(b1, c.chained ? a1 : templB, w, c.working, 1.f, 1e-4f, c.wrap, false, s);

        cv::Mat a2 = textureA.clone(), b2 = textureB.clone();
        blendTextureWithTemplate({{a2, templA}, {b2, c.chained ? a2 : templB}}, w, c.working, 1.f, 1e-4f, c.wrap,
                                 false, s);
        EXPECT_EQ(cv::norm(a1, a2, cv::NORM_INF), 0.0) << c.name;
        EXPECT_EQ(cv::norm(b1, b2, cv::NORM_INF), 0.0) << c.name;
        EXPECT_GT(cv::norm(b2, textureB, cv::NORM_INF), 0.0) << c.name;
    }
}

// The blending as it was first built, on Eigen's simplicial LDLT in single precision: the
// judge of the supernodal solve, which may round otherwise but must give the same textures.
void referenceBlend(cv::Mat& texture, const cv::Mat& templ, const cv::Mat& weights, cv::Size working, float fidelity,
                    float damping, const UvSeams& seams) {
    cv::Mat work, workTempl, workWeights, freeMask;
    cv::resize(texture, work, working, 0, 0, cv::INTER_LINEAR);
    cv::resize(templ, workTempl, working, 0, 0, cv::INTER_LINEAR);
    cv::resize(weights, workWeights, working, 0, 0, cv::INTER_LINEAR);
    cv::resize(cv::Mat(weights < 1.f), freeMask, working, 0, 0, cv::INTER_LINEAR);
    freeMask = freeMask == 255;
    const int W = working.width, H = working.height;
    std::vector<uint64_t> number(size_t(W) * H, 0);
    std::vector<cv::Point> texels;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (freeMask.at<uchar>(y, x)) {
                number[size_t(y) * W + x] = texels.size();
                texels.emplace_back(x, y);
            }
    std::vector<std::vector<size_t>> neighbours(texels.size());
    for (size_t k = 0; k < texels.size(); ++k)
        for (const cv::Point o : {cv::Point(-1, 0), cv::Point(1, 0), cv::Point(0, -1), cv::Point(0, 1)}) {
            const cv::Point q = texels[k] + o;
            if (q.x >= 0 && q.y >= 0 && q.x < W && q.y < H && freeMask.at<uchar>(q))
                neighbours[k].push_back(number[size_t(q.y) * W + q.x]);
        }
    linkTexelsAcrossSeams(neighbours, number, freeMask, texture.size(), seams);
    const Eigen::Index n = Eigen::Index(texels.size());
    std::vector<Eigen::Triplet<float>> entries;
    Eigen::MatrixXf rhs(n, 3);
    for (Eigen::Index k = 0; k < n; ++k) {
        const float w = workWeights.at<float>(texels[k]);
        for (size_t l : neighbours[k]) entries.emplace_back(int(k), int(l), -1.f);
        entries.emplace_back(int(k), int(k), float(neighbours[k].size()) + fidelity * w + damping * (1.f - w));
        const cv::Vec3b t = work.at<cv::Vec3b>(texels[k]), m = workTempl.at<cv::Vec3b>(texels[k]);
        for (int c = 0; c < 3; ++c) rhs(k, c) = fidelity * w * (float(t[c]) - float(m[c]));
    }
    Eigen::SparseMatrix<float> A(n, n);
    A.setFromTriplets(entries.begin(), entries.end());
    const Eigen::SimplicialLDLT<Eigen::SparseMatrix<float>> solver(A);
    ASSERT_EQ(solver.info(), Eigen::Success);
    const Eigen::MatrixXf x = solver.solve(rhs);
    cv::Mat difference(working, CV_32FC3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                difference.at<cv::Vec3f>(y, x)[c] = float(work.at<cv::Vec3b>(y, x)[c]) - float(workTempl.at<cv::Vec3b>(y, x)[c]);
    for (Eigen::Index k = 0; k < n; ++k) difference.at<cv::Vec3f>(texels[k]) = cv::Vec3f(x(k, 0), x(k, 1), x(k, 2));
    cv::Mat shift;
    cv::resize(difference, shift, texture.size(), 0, 0, cv::INTER_LINEAR);
    for (int y = 0; y < texture.rows; ++y)
        for (int x = 0; x < texture.cols; ++x) {
            const float w = weights.at<float>(y, x);
            if (w >= 1.f) continue;
            for (int c = 0; c < 3; ++c) {
                const float blended = float(templ.at<cv::Vec3b>(y, x)[c]) + shift.at<cv::Vec3f>(y, x)[c];
                texture.at<cv::Vec3b>(y, x)[c] =
                    cv::saturate_cast<uchar>(blended * (1.f - w) + float(texture.at<cv::Vec3b>(y, x)[c]) * w);
            }
        }
}

TEST(TextureBlending, SupernodalSolveKeepsTheTexturesOfTheReferenceSolve) {
    // The avatar's case in small: an atlas of a head half and a body half, weights of 0
    // almost everywhere but for a fidelity ramp, a kept patch, seams from the head half
    // into the body half, and a working size of another aspect than the texture.
    const cv::Size full(1024, 512), working(256, 256);
    cv::Mat texture = noise(full, 21), templ = noise(full, 22);
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 6.0);
    cv::GaussianBlur(templ, templ, cv::Size(0, 0), 6.0);
    cv::Mat weights(full, CV_32FC1, cv::Scalar(0.f));
    for (int y = 200; y < 320; ++y)
        for (int x = 100; x < 400; ++x) weights.at<float>(y, x) = std::min(1.f, float(y - 200) / 80.f);
    weights(cv::Rect(600, 50, 40, 40)).setTo(1.f);
    UvSeams seams;
    cv::RNG rng(23);
    for (int i = 0; i < 200; ++i) {
        const float x = rng.uniform(0.f, 500.f), y = rng.uniform(0.f, 500.f);
        const float u = rng.uniform(520.f, 1020.f), v = rng.uniform(0.f, 500.f);
        seams.push_back({{x, y, x + 8, y + 3}, {u, v, u - 5, v + 6}});
    }
    cv::Mat expected = texture.clone();
    referenceBlend(expected, templ, weights, working, 1.f, 1e-4f, seams);
    blendTextureWithTemplate(texture, templ, weights, working, 1.f, 1e-4f, false, false, &seams);

    cv::Mat apart;
    cv::absdiff(texture, expected, apart);
    apart = apart.reshape(1, int(apart.total()));
    cv::reduce(apart, apart, 1, cv::REDUCE_MAX);
    EXPECT_LE(cv::countNonZero(apart > 1), int(apart.total() / 1000));
    EXPECT_LE(cv::norm(apart, cv::NORM_INF), 2.0);
    EXPECT_GT(cv::norm(expected, noise(full, 21), cv::NORM_INF), 0.0);  // the fixture does blend
}

TEST(TextureBlending, ChecksItsInputs) {
    cv::Mat tex(8, 8, CV_8UC3, cv::Scalar::all(1));
    EXPECT_THROW(blendTextureWithTemplate(tex, cv::Mat(8, 9, CV_8UC3), cv::Mat(), {8, 8}, 1, 0, false, false),
                 CheckFailure);
    EXPECT_THROW(blendTextureWithTemplate(tex, cv::Mat(8, 8, CV_8UC1), cv::Mat(), {8, 8}, 1, 0, false, false),
                 CheckFailure);
    EXPECT_THROW(blendTextureWithTemplate(tex, tex.clone(), cv::Mat(8, 8, CV_8UC1), {8, 8}, 1, 0, false, false),
                 CheckFailure);

    // Textures blended together share one size; a refused list leaves every texture as it was.
    cv::Mat other(8, 9, CV_8UC3, cv::Scalar::all(2));
    const cv::Mat templ(8, 8, CV_8UC3, cv::Scalar::all(50)), otherTempl(8, 9, CV_8UC3, cv::Scalar::all(50));
    EXPECT_THROW(blendTextureWithTemplate({{tex, templ}, {other, otherTempl}}, cv::Mat(), {8, 8}, 1, 0, false, false),
                 CheckFailure);
    EXPECT_THROW(blendTextureWithTemplate({{tex, templ}, {other, templ}}, cv::Mat(), {8, 8}, 1, 0, false, false),
                 CheckFailure);
    EXPECT_EQ(cv::norm(tex, cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(1)), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(other, cv::Mat(8, 9, CV_8UC3, cv::Scalar::all(2)), cv::NORM_INF), 0.0);
    EXPECT_THROW(blendTextureWithTemplate(std::vector<TextureAndTemplate>{}, cv::Mat(), {8, 8}, 1, 0, false, false),
                 CheckFailure);
}

}  // namespace
}  // namespace velkora
