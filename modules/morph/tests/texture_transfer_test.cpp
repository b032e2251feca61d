#include "velkora/morph/texture_transfer.h"

#include <limits>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

// A flat square of 8 x 8 cells whose UVs span a texture of `size` texels (x = column).
Mesh texturedSquare(cv::Size size, bool flipU = false) {
    Mesh m = testing::planeGrid(8, 8, 1.f / 8);
    for (const auto& f : m.faces) {
        std::vector<cv::Point2d> uv;
        for (size_t v : f) {
            const double u = flipU ? 1.0 - m.vertices[v].x : m.vertices[v].x;
            uv.emplace_back(u * size.width, m.vertices[v].y * size.height);
        }
        m.parametrization.uvMapping.push_back(uv);
    }
    m.parametrization.texture = cv::Mat::zeros(size, CV_8UC3);
    return m;
}

cv::Mat smoothPattern(cv::Size size) {
    cv::Mat img(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(2 * x + 30), uchar(3 * y + 10), uchar(100 + x - y / 2));
    return img;
}

TEST(TextureTransfer, IdenticalLayoutsTransferWithinOneLevel) {
    const cv::Size size(64, 64);
    Mesh source = texturedSquare(size);
    source.parametrization.texture = smoothPattern(size);
    source.additionalTextures["normal_map"] = smoothPattern(size) / 2;
    Mesh target = texturedSquare(size);
    target.additionalTextures["normal_map"] = cv::Mat::zeros(size, CV_8UC3);
    target.additionalTextures["only_target"] = cv::Mat(size, CV_8UC1, cv::Scalar(9));
    cv::Mat transferred;
    transferTexture(source, cv::Mat(size, CV_8UC1, cv::Scalar(255)), target, transferred);

    const cv::Rect inner(2, 2, 60, 60);  // the bicubic taps of the outer ring reach the border
    EXPECT_LE(cv::norm(target.parametrization.texture(inner), source.parametrization.texture(inner), cv::NORM_INF), 1.0);
    EXPECT_LE(cv::norm(target.additionalTextures["normal_map"](inner), source.additionalTextures["normal_map"](inner),
                       cv::NORM_INF),
              1.0);
    EXPECT_EQ(cv::countNonZero(target.additionalTextures["only_target"] != 9), 0);
    EXPECT_EQ(cv::countNonZero(transferred(inner) != 255), 0);
}

TEST(TextureTransfer, MirroredLayoutIsRemapped) {
    const cv::Size size(64, 32);
    Mesh source = texturedSquare(size);
    source.parametrization.texture = smoothPattern(size);
    Mesh target = texturedSquare(size, true);
    cv::Mat transferred;
    transferTexture(source, cv::Mat(size, CV_8UC1, cv::Scalar(255)), target, transferred);
    cv::Mat mirrored;
    cv::flip(source.parametrization.texture, mirrored, 1);
    const cv::Rect inner(3, 3, 58, 26);
    EXPECT_LE(cv::norm(target.parametrization.texture(inner), mirrored(inner), cv::NORM_INF), 2.0);
}

TEST(TextureTransfer, MaskLevelsChooseWhatHappens) {
    // Left half of the target UV square is covered by faces, the right half by none.
    const cv::Size size(64, 32);
    Mesh source = texturedSquare(size);
    source.parametrization.texture = cv::Mat(size, CV_8UC3, cv::Scalar(200, 150, 100));
    Mesh target = texturedSquare(size);
    for (auto& uv : target.parametrization.uvMapping)
        for (auto& p : uv) p.x *= 0.5;
    target.parametrization.texture = cv::Mat(size, CV_8UC3, cv::Scalar(7, 7, 7));
    cv::Mat mask(size, CV_8UC1, cv::Scalar(255));
    mask(cv::Rect(0, 0, 8, 32)).setTo(85);    // kept
    mask(cv::Rect(40, 0, 8, 32)).setTo(100);  // uncovered, "other": stays black
    mask(cv::Rect(48, 0, 8, 32)).setTo(0);    // uncovered, full fill from transferred texels
    cv::Mat transferred;
    transferTexture(source, mask, target, transferred);
    const cv::Mat& t = target.parametrization.texture;
    EXPECT_EQ(t.at<cv::Vec3b>(16, 4), cv::Vec3b(7, 7, 7));
    EXPECT_EQ(t.at<cv::Vec3b>(16, 20), cv::Vec3b(200, 150, 100));
    EXPECT_EQ(transferred.at<uchar>(16, 20), 255);
    EXPECT_EQ(t.at<cv::Vec3b>(16, 44), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(transferred.at<uchar>(16, 44), 0);
    // Level 0 next to "other" texels has no transferred boundary: black.
    EXPECT_EQ(t.at<cv::Vec3b>(16, 52), cv::Vec3b(0, 0, 0));
    // 170 or more, uncovered: the coarse pass fills it from the transferred half.
    EXPECT_NEAR(t.at<cv::Vec3b>(16, 36)[0], 200, 2);
}

TEST(TextureTransfer, FacesAcrossThePeriodicSeamAreUnwrapped) {
    // The source's band is cut at x = 0.5: left of it u runs 0.5..1, right of it 0..0.5. Its
    // texture is bright near both ends of the band and dark in the middle, so a target face
    // over the cut that is not unwrapped samples the dark middle.
    const cv::Size size(64, 32);
    Mesh source = testing::planeGrid(8, 8, 1.f / 8);
    for (const auto& f : source.faces) {
        const float cx = (source.vertices[f[0]].x + source.vertices[f[1]].x + source.vertices[f[2]].x) / 3;
        std::vector<cv::Point2d> uv;
        for (size_t v : f) {
            const double x = source.vertices[v].x;
            uv.emplace_back((cx < 0.5f ? x + 0.5 : x - 0.5) * size.width, source.vertices[v].y * size.height);
        }
        source.parametrization.uvMapping.push_back(uv);
    }
    source.parametrization.texture = cv::Mat(size, CV_8UC3, cv::Scalar(20, 20, 20));
    source.parametrization.texture.colRange(0, 16).setTo(cv::Scalar(200, 200, 200));
    source.parametrization.texture.colRange(48, 64).setTo(cv::Scalar(200, 200, 200));
    const cv::Rect band(0, 0, size.width, size.height);

    struct Case {
        const cv::Rect* wrap;
        bool bright;
    };
    for (const Case& c : {Case{&band, true}, Case{nullptr, false}}) {
        Mesh target = texturedSquare(size);
        cv::Mat transferred;
        transferTexture(source, cv::Mat(size, CV_8UC1, cv::Scalar(255)), target, transferred, c.wrap);
        double darkest = 0;
        cv::minMaxLoc(target.parametrization.texture(cv::Rect(26, 2, 12, 28)).reshape(1), &darkest);
        if (c.bright)
            EXPECT_GE(darkest, 190.0);
        else
            EXPECT_LT(darkest, 100.0);  // the fixture does straddle the cut
    }
}

TEST(TextureTransfer, ThreadCountAndFacesRasterisedAheadDoNotChangeTheResult) {
    const cv::Size size(48, 48);
    Mesh source = texturedSquare(size);
    source.parametrization.texture = smoothPattern(size);
    Mesh a = texturedSquare(size, true), b = texturedSquare(size, true);
    cv::Mat ta, tb;
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    transferTexture(source, cv::Mat(size, CV_8UC1, cv::Scalar(170)), a, ta);
    cv::setNumThreads(std::max(threads, 4));
    transferTexture(source, cv::Mat(size, CV_8UC1, cv::Scalar(170)), b, tb);
    cv::setNumThreads(threads);
    EXPECT_EQ(cv::norm(a.parametrization.texture, b.parametrization.texture, cv::NORM_INF), 0.0);

    // The target's faces rasterised ahead give the same texture; rasterised at another
    // size they are refused.
    Mesh c = texturedSquare(size, true);
    std::vector<size_t> faces;
    rasterizeUvFaces(c.parametrization.uvMapping, size, faces);
    cv::Mat tc;
    transferTexture(source, cv::Mat(size, CV_8UC1, cv::Scalar(170)), c, tc, nullptr, &faces);
    EXPECT_EQ(cv::norm(c.parametrization.texture, b.parametrization.texture, cv::NORM_INF), 0.0);
    faces.pop_back();
    EXPECT_THROW(transferTexture(source, cv::Mat(size, CV_8UC1, cv::Scalar(170)), c, tc, nullptr, &faces),
                 CheckFailure);
}

TEST(TextureTransfer, RasterizerLastFaceWinsAndSkipsBrokenFaces) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<cv::Point2d>> uv = {
        {{0, 0}, {8, 0}, {0, 8}}, {{0, 0}, {4, 0}, {0, 4}}, {{nan, 0}, {8, 8}, {0, 8}}, {{-1e12, 0}, {8, 8}, {0, 8}}};
    std::vector<size_t> map;
    rasterizeUvFaces(uv, {8, 8}, map);
    EXPECT_EQ(map[1 + 1 * 8], 1u);
    EXPECT_EQ(map[6 + 0 * 8], 0u);
    EXPECT_EQ(map[7 + 7 * 8], std::numeric_limits<size_t>::max());

    // A tall texture is drawn in bands of rows side by side: a face across many bands
    // covers every row of each, and the later face still wins in all of them.
    const std::vector<std::vector<cv::Point2d>> tall = {{{0, 0}, {8, 0}, {0, 200}}, {{0, 50}, {4, 50}, {0, 150}}};
    rasterizeUvFaces(tall, {8, 200}, map);
    for (int y = 0; y < 200; ++y) {
        if (std::abs(y - 50) < 5 || std::abs(y - 150) < 5) continue;  // the second face's ends
        EXPECT_EQ(map[size_t(y) * 8], y > 50 && y < 150 ? 1u : 0u) << "row " << y;
    }
}

TEST(TextureTransfer, ChecksTheInputMask) {
    Mesh source = texturedSquare({16, 16}), target = texturedSquare({16, 16});
    cv::Mat transferred;
    EXPECT_THROW(transferTexture(source, cv::Mat(16, 16, CV_8UC3), target, transferred), CheckFailure);
    EXPECT_THROW(transferTexture(source, cv::Mat(8, 16, CV_8UC1), target, transferred), CheckFailure);
    Mesh wide = texturedSquare({16, 16});
    wide.parametrization.texture = cv::Mat::zeros(16, 16, CV_8UC(5));  // more channels than the sampler gives
    EXPECT_THROW(transferTexture(source, cv::Mat(16, 16, CV_8UC1, cv::Scalar(255)), wide, transferred), CheckFailure);
}

}  // namespace
}  // namespace velkora
