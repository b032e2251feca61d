#include "velkora/faces/face_alignment.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "faces_test_support.h"

namespace velkora {
namespace {

using testing::checkMessage;

TEST(FaceAlignment, CanonicalTemplateAt512AndScaled) {
    cv::Mat t512 = getCanonicalLandmarks(cv::Size(512, 512));
    ASSERT_EQ(t512.size(), landmarksSize);
    ASSERT_EQ(t512.type(), CV_32F);
    struct Point { int index; float x, y; };
    for (const Point& p : {Point{0, 178.919f, 198.128f}, Point{8, 256.238f, 322.037f}, Point{16, 333.365f, 197.907f},
                           Point{30, 256.094f, 230.113f}, Point{36, 206.869f, 194.636f}, Point{45, 305.357f, 194.502f},
                           Point{48, 224.534f, 268.216f}, Point{54, 287.748f, 268.227f}, Point{67, 247.537f, 271.485f}}) {
        EXPECT_EQ(t512.at<float>(p.index, 0), p.x) << p.index;
        EXPECT_EQ(t512.at<float>(p.index, 1), p.y) << p.index;
    }
    // Eyes level and the nose bridge on the middle line: catches swapped or shifted rows.
    EXPECT_NEAR(cv::mean(t512.rowRange(36, 42).col(1))[0], cv::mean(t512.rowRange(42, 48).col(1))[0], 0.5);
    for (int i = 27; i <= 30; ++i) EXPECT_NEAR(t512.at<float>(i, 0), 256.1f, 0.05f);

    const cv::Mat t1024 = getCanonicalLandmarks(cv::Size(1024, 1024));
    EXPECT_EQ(t1024.at<float>(8, 0), 512.476f);
    EXPECT_EQ(t1024.at<float>(8, 1), 644.074f);
    EXPECT_EQ(cv::norm(t1024, t512 * 2, cv::NORM_INF), 0.0);
    // A fresh matrix on every call: changing one leaves the next intact.
    t512.at<float>(0, 0) = -1;
    EXPECT_EQ(getCanonicalLandmarks(cv::Size(512, 512)).at<float>(0, 0), 178.919f);

    EXPECT_EQ(checkMessage([] { getCanonicalLandmarks(cv::Size(256, 128)); }),
              "Check failed: resolution.width == resolution.height (256 vs. 128) ");
}

TEST(FaceAlignment, EyebrowGroups) {
    const std::vector<std::vector<std::size_t>> expected = {{17, 18, 19, 20, 21}, {22, 23, 24, 25, 26}};
    EXPECT_EQ(eyebrow_index_groups, expected);
}

cv::Mat randomImage(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    cv::RNG rng(7);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

TEST(FaceAlignment, AlignFaceOntoItselfIsTheIdentity) {
    const cv::Mat image = randomImage(300, 320, CV_8UC3);
    const cv::Mat canonic = getCanonicalLandmarks(cv::Size(512, 512));
    std::vector<cv::Point2f> asList(canonic.ptr<cv::Point2f>(), canonic.ptr<cv::Point2f>() + 68);
    const cv::Mat maskIn = cv::Mat::zeros(image.size(), CV_8U);
    cv::Mat maskOut, transform;
    const cv::Mat aligned = alignFace(image, asList, canonic, maskIn, maskOut, transform, cv::Size(400, 350));

    ASSERT_EQ(aligned.size(), cv::Size(400, 350));
    ASSERT_EQ(aligned.type(), CV_8UC3);
    EXPECT_LT(cv::norm(transform, cv::Mat::eye(2, 3, CV_64F), cv::NORM_INF), 1e-9);
    EXPECT_LE(cv::norm(aligned(cv::Rect(0, 0, 320, 300)), image, cv::NORM_INF), 1.0);
    // Right of and below the photo: the grey border, and 255 in the mask.
    EXPECT_EQ(aligned.at<cv::Vec3b>(320, 380), cv::Vec3b(127, 127, 127));
    EXPECT_EQ(aligned.at<cv::Vec3b>(340, 10), cv::Vec3b(127, 127, 127));
    ASSERT_EQ(maskOut.size(), cv::Size(400, 350));
    EXPECT_EQ(cv::countNonZero(maskOut(cv::Rect(0, 0, 320, 300))), 0);
    EXPECT_EQ(cv::countNonZero(maskOut == 255), 400 * 350 - 320 * 300);
}

TEST(FaceAlignment, AlignFaceWarpsTheMaskOnlyWithBothMasks) {
    const cv::Mat image = randomImage(64, 64, CV_8UC1);
    const cv::Mat canonic = getCanonicalLandmarks(cv::Size(512, 512));
    cv::Mat untouched(3, 3, CV_8U, cv::Scalar(7));
    alignFace(image, canonic, canonic, cv::noArray(), untouched, cv::noArray(), cv::Size(32, 32));
    EXPECT_EQ(untouched.size(), cv::Size(3, 3));
    EXPECT_EQ(untouched.at<uchar>(0, 0), 7);
    // With maskIn alone there is nowhere to write: nothing fails.
    EXPECT_EQ(alignFace(image, canonic, canonic, cv::Mat::zeros(64, 64, CV_8U), cv::noArray(), cv::noArray(),
                        cv::Size(32, 32)).size(), cv::Size(32, 32));
}

TEST(FaceAlignment, AlignToCanonicLandmarksMapsAScaledFaceOntoTheTemplate) {
    // The face drawn at half size: the transform doubles it and the frame shows it whole.
    const cv::Mat canonic = getCanonicalLandmarks(cv::Size(512, 512));
    const cv::Mat half = canonic * 0.5;
    cv::Mat image(256, 256, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat aligned, transform;
    alignToCanonicLandmarks(image, half, canonic, 512, aligned, transform, cv::INTER_CUBIC);
    const cv::Mat doubling = (cv::Mat_<double>(2, 3) << 2, 0, 0, 0, 2, 0);
    EXPECT_LT(cv::norm(transform, doubling, cv::NORM_INF), 1e-9);
    ASSERT_EQ(aligned.size(), cv::Size(512, 512));
    EXPECT_EQ(aligned.at<cv::Vec3b>(256, 256), cv::Vec3b(10, 20, 30));
}

TEST(FaceAlignment, TransformLandmarks) {
    const cv::Mat canonic = getCanonicalLandmarks(cv::Size(512, 512));
    EXPECT_EQ(cv::norm(transformLandmarks(canonic, cv::Mat::eye(2, 3, CV_64F)), canonic, cv::NORM_INF), 0.0);

    const cv::Mat turn = (cv::Mat_<double>(2, 3) << 0, -1, 10, 1, 0, 5);
    cv::Mat points = cv::Mat::zeros(68, 2, CV_32F);
    points.at<float>(3, 0) = 1;
    points.at<float>(3, 1) = 2;
    const cv::Mat mapped = transformLandmarks(points, turn);
    ASSERT_EQ(mapped.size(), landmarksSize);
    ASSERT_EQ(mapped.type(), CV_32F);
    EXPECT_EQ(mapped.at<float>(3, 0), 8.0f);
    EXPECT_EQ(mapped.at<float>(3, 1), 6.0f);
    EXPECT_EQ(mapped.at<float>(0, 0), 10.0f);

    EXPECT_EQ(checkMessage([&] { transformLandmarks(canonic.reshape(2, 68), turn); }),
              "Check failed: landmarks.size() == landmarksSize ");
}

TEST(FaceAlignment, NormalizeImage) {
    const cv::Mat image = (cv::Mat_<cv::Vec3b>(1, 2) << cv::Vec3b(0, 255, 0), cv::Vec3b(255, 0, 255));
    const cv::Mat n = normalizeImage(image);
    ASSERT_EQ(n.type(), CV_32FC3);
    EXPECT_LT(cv::norm(n.at<cv::Vec3f>(0, 0) - cv::Vec3f(-1, 1, -1)), 1e-6);
    EXPECT_LT(cv::norm(n.at<cv::Vec3f>(0, 1) - cv::Vec3f(1, -1, 1)), 1e-6);
    EXPECT_NEAR(normalizeImage(cv::Mat(1, 1, CV_32F, cv::Scalar(127.5))).at<float>(0), 0.0f, 1e-7);
}

TEST(FaceAlignment, FindBestMatchingRect) {
    const cv::Rect ref(0, 0, 10, 10);
    struct Case {
        const char* name;
        cv::Rect reference;
        std::vector<cv::Rect> candidates;
        float minIou;
        bool found;
        cv::Rect best;
        float score;
    };
    const Case cases[] = {
        {"no candidates", ref, {}, 0.0f, false, {}, 0.0f},
        {"equal rectangle", ref, {{20, 20, 5, 5}, ref}, 1.0f, true, ref, 2.0f},
        {"shared edge only", ref, {{10, 0, 10, 10}}, 0.01f, false, {}, 0.0f},
        {"first of equal overlaps", ref, {{5, 0, 10, 10}, {-5, 0, 10, 10}}, 0.1f, true, {5, 0, 10, 10}, 1.0f},
        // Half overlap: 50 / 150.
        {"IoU exactly the minimum", ref, {{5, 0, 10, 10}}, 50.0f / 150.0f, true, {5, 0, 10, 10}, 1.0f},
        {"zero areas are skipped", {3, 3, 0, 0}, {{3, 3, 0, 0}}, 0.0f, false, {}, 0.0f},
        // Against a zero-area reference the first candidate is skipped and the second scores 0.
        {"skipped first candidate at IoU 0", {5, 5, 0, 0}, {{5, 5, 0, 0}, {20, 20, 4, 4}}, 0.0f, true,
         {20, 20, 4, 4}, 2.0f},
        {"only skipped candidates, minimum below 0", {5, 5, 0, 0}, {{5, 5, 0, 0}}, -1.0f, false, {}, 0.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> scores;
        for (std::size_t i = 0; i < c.candidates.size(); ++i) scores.push_back(float(i + 1));
        cv::Rect best(1, 1, 1, 1);
        float score = -1;
        EXPECT_EQ(findBestMatchingRect(c.reference, c.candidates, best, &scores, &score, c.minIou), c.found) << c.name;
        EXPECT_EQ(best, c.best) << c.name;
        EXPECT_EQ(score, c.score) << c.name;
    }
}

}  // namespace
}  // namespace velkora
