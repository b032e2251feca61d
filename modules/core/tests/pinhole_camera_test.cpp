/*
 * Checks a camera that holds intrinsics, distortion and an optional pose, from construction to
 * projecting points and turning pixels back into rays. Expected values are either worked out by
 * hand from round numbers or taken from cv::projectPoints. Projection and reprojection meet in the
 * extrinsics test, where pixels made by projectPoints go into reprojectPoints and the rays must
 * run back through the starting points. Preconditions are checked by function name and condition
 * text, so rewording an assertion in the library means changing the string here.
 */
#include "velkora/core/pinhole_camera.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "velkora/core/testing/expect_cv_assert.h"

namespace velkora {
namespace {

using testing::expectCvAssert;

cv::Mat vec3(double x, double y, double z) { return (cv::Mat_<double>(3, 1) << x, y, z); }

// Both overloads of reprojectPoints, with and without an origin, are expected to report this same
// name.
const char* const kReproject = "PinholeCamera::reprojectPoints";

TEST(Core_PinholeCamera, Intrinsics) {
    const cv::Mat K = createCameraMatrix(500, 510, 150, 200);
    ASSERT_EQ(K.type(), CV_64FC1);
    EXPECT_EQ(cv::norm(K, cv::Mat(cv::Matx33d(500, 0, 150, 0, 510, 200, 0, 0, 1))), 0);

    // The angle spans size - 1 pixels, not size: for 45 degrees and 400 pixels, 199.5 / tan(22.5
    // deg) = 481.6356, whereas 200 would give 482.84.
    struct Case {
        float fov;
        int size;
        float focal;
    } cases[] = {{45, 400, 481.63559f}, {90, 101, 49.999996f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(focalFromFov(c.fov, c.size), c.focal) << c.fov << " " << c.size;
    // EXPECT_FLOAT_EQ accepts neighbours within 4 ULPs, and 49.999996f is the float just below 50,
    // so the loop alone would also pass for 50. This line pins the rounding.
    EXPECT_NE(focalFromFov(90, 101), 50.f);
}

TEST(Core_PinholeCamera, EmptyCamera) {
    const PinholeCamera camera;
    EXPECT_TRUE(camera.cameraMatrix.empty());
    EXPECT_EQ(camera.imageSize, cv::Size(-1, -1));
    ASSERT_EQ(camera.distCoeffs.type(), CV_32FC1);
    // cv::Size is width by height, so this is a column of five coefficients.
    EXPECT_EQ(camera.distCoeffs.size(), cv::Size(1, 5));
    EXPECT_EQ(cv::countNonZero(camera.distCoeffs), 0);
    EXPECT_FALSE(camera.areExtrinsicsSet);
    EXPECT_LT(cv::norm(camera.inverseRotationMatrix, cv::Mat::eye(4, 4, CV_64F)), 1e-12);
}

TEST(Core_PinholeCamera, ExtrinsicsCountAsSetAbove1e15) {
    // The two shifts bracket the threshold: with no rotation, 1e-16 along x still counts as no
    // extrinsics, while 1e-14 is enough to set them.
    struct Case {
        double translation;
        bool set;
    } cases[] = {{1e-16, false}, {1e-14, true}};
    for (const auto& c : cases) {
        const PinholeCamera camera(cv::Mat::eye(3, 3, CV_64F), cv::Mat(), PoseRT(vec3(0, 0, 0), vec3(c.translation, 0, 0)),
                                   cv::Size(10, 10));
        EXPECT_EQ(camera.areExtrinsicsSet, c.set) << c.translation;
    }
}

TEST(Core_PinholeCamera, ConstructorSharesCopiesDoNot) {
    cv::Mat K = createCameraMatrix(100, 100, 50, 50);
    cv::Mat dist = cv::Mat::zeros(5, 1, CV_64F);
    PinholeCamera camera(K, dist, PoseRT(), cv::Size(100, 100));
    // The constructor keeps a header on the caller's double matrix, so this write shows up in the
    // camera. Callers that go on editing K must clone it first.
    K.at<double>(0, 0) = 200;
    EXPECT_EQ(camera.cameraMatrix.at<double>(0, 0), 200);

    // A float matrix has to be converted to double, which gives the camera its own buffer instead
    // of a shared one.
    const PinholeCamera fromFloat(cv::Mat(cv::Matx33f(1, 0, 2, 0, 1, 3, 0, 0, 1)), cv::Mat(), PoseRT(), cv::Size(4, 4));
    EXPECT_EQ(fromFloat.cameraMatrix.type(), CV_64FC1);

    PinholeCamera copy(camera);
    copy.cameraMatrix.at<double>(0, 0) = 300;
    copy.distCoeffs.at<double>(0) = 1;
    EXPECT_EQ(camera.cameraMatrix.at<double>(0, 0), 200);
    EXPECT_EQ(camera.distCoeffs.at<double>(0), 0);

    PinholeCamera assigned;
    assigned = camera;
    assigned.extrinsics.tvec.at<double>(0) = 5;
    EXPECT_EQ(camera.extrinsics.tvec.at<double>(0), 0);
    // Self-assignment must leave the matrices filled; releasing the old data before copying would
    // lose them.
    assigned = assigned;
    EXPECT_EQ(assigned.cameraMatrix.at<double>(0, 0), 200);
}

TEST(Core_PinholeCamera, ProjectionAgreesWithTheLibrary) {
    const PoseRT E(vec3(0.1, -0.2, 0.05), vec3(0.2, -0.1, 4));
    const PoseRT P(vec3(-0.05, 0.1, 0.2), vec3(0.1, 0.3, 1));
    const cv::Mat K = createCameraMatrix(500, 510, 150, 200);
    const cv::Mat dist = (cv::Mat_<double>(5, 1) << 0.1, -0.05, 0.001, 0.002, 0.01);
    const PinholeCamera withExtrinsics(K, dist, E, cv::Size(300, 400));
    const PinholeCamera plain(K, dist, PoseRT(), cv::Size(300, 400));
    const std::vector<cv::Point3f> points = {{0, 0, 0}, {0.5f, -0.3f, 0.2f}, {-1, 1, 2}};

    std::vector<cv::Point2f> ours, viaCompose, reference;
    withExtrinsics.projectPoints(points, P, ours, cv::noArray());
    // The camera's extrinsics apply after the pose passed in, so projecting with P through E must
    // equal projecting with E.compose(P) through a camera that has none.
    plain.projectPoints(points, E.compose(P), viaCompose, cv::noArray());
    const PoseRT effective = E.compose(P);
    cv::projectPoints(points, effective.rvec, effective.tvec, K, dist, reference);
    ASSERT_EQ(ours.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_LT(cv::norm(ours[i] - reference[i]), 1e-3) << i;
        EXPECT_LT(cv::norm(viaCompose[i] - reference[i]), 1e-3) << i;
    }

    // The output starts with one old point to show that empty input clears it rather than leaving
    // it as it was.
    std::vector<cv::Point2f> stale = {{1, 2}};
    plain.projectPoints({}, P, stale, cv::noArray());
    EXPECT_TRUE(stale.empty());
}

TEST(Core_PinholeCamera, RaysWithoutExtrinsics) {
    const double fx = 500, fy = 510, cx = 150, cy = 200;
    const PinholeCamera camera(createCameraMatrix(fx, fy, cx, cy), cv::Mat(), PoseRT(), cv::Size(300, 400));
    std::vector<cv::Point3f> rays;
    // A ray is ((u - cx) / fx, (v - cy) / fy, 1), not normalised. The third pixel has v = 200 -
    // 1020 = -820, which gives (-820 - 200) / 510 = -2; pixels outside the image are accepted.
    camera.reprojectPoints({{float(cx), float(cy)}, {float(cx + fx), float(cy)}, {float(cx), float(cy - 2 * fy)}}, rays);
    const std::vector<cv::Point3f> expected = {{0, 0, 1}, {1, 0, 1}, {0, -2, 1}};
    ASSERT_EQ(rays.size(), expected.size());
    for (size_t i = 0; i < rays.size(); ++i) EXPECT_LT(cv::norm(rays[i] - expected[i]), 1e-5) << i;

    camera.reprojectPoints({}, rays);
    EXPECT_TRUE(rays.empty());
}

TEST(Core_PinholeCamera, RaysWithExtrinsicsStartAtTheCameraCentre) {
    const PoseRT E(vec3(0, 0.3, 0), vec3(1, 2, 3));
    const cv::Mat K = createCameraMatrix(400, 400, 100, 100);
    const PinholeCamera camera(K, cv::Mat(), E, cv::Size(200, 200));
    const std::vector<cv::Point3f> scene = {{0.5f, -0.2f, 1}, {-1, 0.4f, 2}};

    std::vector<cv::Point2f> image;
    camera.projectPoints(scene, PoseRT(), image);
    std::vector<cv::Point3f> rays;
    cv::Point3f origin;
    camera.reprojectPoints(image, rays, origin);
    ASSERT_EQ(rays.size(), scene.size());
    for (size_t i = 0; i < scene.size(); ++i) {
        // The scene point lies on the ray from the centre.
        const cv::Point3f toPoint = scene[i] - origin;
        // The cross product divided by both lengths is the sine of the angle between the two
        // directions, so ray length doesn't matter. It is also near 0 for opposite directions,
        // which the dot product below rules out.
        EXPECT_LT(cv::norm(toPoint.cross(rays[i])) / cv::norm(toPoint) / cv::norm(rays[i]), 1e-5) << i;
        EXPECT_GT(toPoint.dot(rays[i]), 0) << i;
    }
    // Without an origin argument the caller couldn't learn that the rays start away from zero, so
    // this overload refuses a camera with extrinsics.
    expectCvAssert([&] { camera.reprojectPoints(image, rays); }, kReproject, "!areExtrinsicsSet");
}

TEST(Core_PinholeCamera, RaysNeedAnUndistortedCamera) {
    // One coefficient of 1e-3 is already too much distortion. The pose is left at identity so that
    // the distortion check is the one that fails in both overloads.
    const PinholeCamera camera(createCameraMatrix(100, 100, 50, 50), (cv::Mat_<float>(1, 1) << 1e-3f), PoseRT(),
                               cv::Size(100, 100));
    std::vector<cv::Point3f> rays;
    cv::Point3f origin;
    expectCvAssert([&] { camera.reprojectPoints({{1, 1}}, rays); }, kReproject, "norm(distCoeffs) < eps");
    expectCvAssert([&] { camera.reprojectPoints({{1, 1}}, rays, origin); }, kReproject, "norm(distCoeffs) < eps");
}

}  // namespace
}  // namespace velkora
