/*
 * Renders small meshes through a 64x64 pinhole camera with computeVisibility and checks the
 * rectangle and the images it fills. The rectangle comes from the projected vertices clipped to
 * the image, and the mask, face, depth and texture images are relative to its corner. Most
 * expected numbers follow from pixel = 100 * x / z + 32. The tests also fix what uncovered pixels
 * hold, which face wins a tie, and which inputs are refused.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "test_meshes.h"
#include "velkora/core/check.h"
#include "velkora/mesh/mesh_visibility.h"

namespace velkora {
namespace {

// 64x64 camera, focal 100, centre at the image centre.
PinholeCamera camera64() { return PinholeCamera(createCameraMatrix(100, 100, 32, 32), cv::Mat(), PoseRT(), {64, 64}); }

// Square [-s, s]^2 at depth z as two triangles, appended to mesh.
void addSquare(Mesh& mesh, float s, float z) {
    // The base index must be read before the insertion, so that the new faces refer to the new
    // vertices and squares can be stacked in one mesh.
    const size_t b = mesh.vertices.size();
    mesh.vertices.insert(mesh.vertices.end(), {{-s, -s, z}, {s, -s, z}, {s, s, z}, {-s, s, z}});
    mesh.faces.push_back({b, b + 1, b + 2});
    mesh.faces.push_back({b, b + 2, b + 3});
}

TEST(Mesh_ComputeVisibility, SquareCoversItsProjectionAtItsDepth) {
    Mesh mesh;
    addSquare(mesh, 1.f, 5.f);
    cv::Rect rect;
    cv::Mat mask, faces, depth;
    computeVisibility(mesh, camera64(), PoseRT(), rect, &mask, &faces, &depth);
    // The sides project to 100 * -1 / 5 + 32 = 12 and 100 * 1 / 5 + 32 = 52, a width of 40.
    EXPECT_EQ(rect, cv::Rect(12, 12, 40, 40));
    ASSERT_EQ(mask.size(), rect.size());
    EXPECT_EQ(cv::countNonZero(mask), 40 * 40);
    // Pixel (20, 20) of the rectangle is image pixel (32, 32), on the optical axis.
    EXPECT_NEAR(depth.at<float>(20, 20), 5.f, 1e-5);
    EXPECT_TRUE(faces.at<int>(0, 39) == 0 || faces.at<int>(0, 39) == 1);
}

TEST(Mesh_ComputeVisibility, NearestWinsTiesGoToTheLowerFaceAndBehindIsIgnored) {
    Mesh mesh;
    addSquare(mesh, 1.f, 5.f);   // faces 0, 1
    addSquare(mesh, 1.f, 5.f);   // faces 2, 3: coincident, later
    addSquare(mesh, 0.2f, 4.f);  // faces 4, 5: nearer, small
    addSquare(mesh, 3.f, -2.f);  // faces 6, 7: behind the camera
    cv::Rect rect;
    cv::Mat mask, faces, depth;
    computeVisibility(mesh, camera64(), PoseRT(), rect, &mask, &faces, &depth);
    // At z = -2 the corners at -3 and 3 project to 182 and -118, which spans the image after
    // clipping.
    ASSERT_EQ(rect, cv::Rect(0, 0, 64, 64));  // the projection behind the camera widens the rect
    // The near square covers 32 - 5 to 32 + 5, so the centre sees it, while x = 14 sees only the
    // two coincident squares. Image and rectangle coordinates agree here because the rectangle
    // starts at (0, 0).
    const cv::Point image(32, 32), edge(14, 32);
    EXPECT_GE(faces.at<int>(image), 4);
    EXPECT_NEAR(depth.at<float>(image), 4.f, 1e-5);
    EXPECT_LE(faces.at<int>(edge), 1);
    // Pixel (2, 2) lies outside the far squares, which start at 12. It shows the values for no
    // hit: mask 0, face -1 and depth NaN.
    EXPECT_EQ(mask.at<uchar>(2, 2), 0);
    EXPECT_EQ(faces.at<int>(2, 2), -1);
    EXPECT_TRUE(std::isnan(depth.at<float>(2, 2)));
}

TEST(Mesh_ComputeVisibility, DegenerateFacesAreSkipped) {
    Mesh mesh;
    // Vertices 1 and 2 coincide, so face 0 has no area. Face 1 must still be reported under its
    // input index after the skip.
    mesh.vertices = {{-1, -1, 5}, {1, -1, 5}, {1, -1, 5}, {-1, 1, 5}};
    mesh.faces = {{0, 1, 2},   // two coincident corners, on the edge of the next face
                  {0, 1, 3}};
    cv::Rect rect;
    cv::Mat faces;
    computeVisibility(mesh, camera64(), PoseRT(), rect, nullptr, &faces);
    cv::Mat hitsOfFace0 = faces == 0, hitsOfFace1 = faces == 1;
    EXPECT_EQ(cv::countNonZero(hitsOfFace0), 0);
    EXPECT_GT(cv::countNonZero(hitsOfFace1), 100);
}

TEST(Mesh_ComputeVisibility, MeshLargerThanTheImageIsClipped) {
    Mesh mesh;
    // The sides project to 32 - 500 and 32 + 500, far beyond the image on every side.
    addSquare(mesh, 10.f, 2.f);
    cv::Rect rect;
    cv::Mat mask;
    computeVisibility(mesh, camera64(), PoseRT(), rect, &mask);
    EXPECT_EQ(rect, cv::Rect(0, 0, 64, 64));
    EXPECT_EQ(cv::countNonZero(mask), 64 * 64);
}

TEST(Mesh_ComputeVisibility, MeshOutsideTheImageGivesAnEmptyRectAndUntouchedOutputs) {
    Mesh mesh;
    addSquare(mesh, 1.f, 5.f);
    // A shift of 100 at depth 5 moves the square 2000 pixels to the right, well out of the image.
    cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0, 0, 0), tvec = (cv::Mat_<double>(3, 1) << 100, 0, 0);
    cv::Rect rect(1, 2, 3, 4);
    // The value 7 and the non-empty rectangle are markers: the rectangle must become empty while
    // the mask keeps its contents.
    cv::Mat mask(2, 2, CV_8UC1, cv::Scalar(7));
    testing::LogCapture log;
    computeVisibility(mesh, camera64(), PoseRT(rvec, tvec), rect, &mask);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Empty rendered rect!"), 1);
    EXPECT_TRUE(rect.empty());
    EXPECT_EQ(mask.at<uchar>(0, 0), 7);
}

TEST(Mesh_ComputeVisibility, TextureIsSampledAtTexelCentres) {
    Mesh mesh;
    addSquare(mesh, 1.f, 5.f);
    cv::Mat texture(4, 4, CV_8UC3);
    // The fixed seed gives the same texels on every run.
    cv::RNG(3).fill(texture, cv::RNG::UNIFORM, 0, 256);
    mesh.parametrization.texture = texture;
    // Every corner at the centre of texel (column 1, row 2).
    mesh.parametrization.uvMapping.assign(2, {{1.5, 2.5}, {1.5, 2.5}, {1.5, 2.5}});
    cv::Rect rect;
    cv::Mat rendered, mask;
    computeVisibility(mesh, camera64(), PoseRT(), rect, &mask, nullptr, nullptr, &rendered);
    ASSERT_EQ(rendered.size(), rect.size());
    // UVs are in texels, with centres at halves, so (1.5, 2.5) must return texel row 2, column 1
    // without blending in its neighbours.
    EXPECT_EQ(rendered.at<cv::Vec3b>(10, 10), texture.at<cv::Vec3b>(2, 1));

    // An unused vertex far out widens the rect; pixels no face covers stay black.
    mesh.vertices.push_back({3.f, 3.f, 5.f});
    cv::Mat wide;
    computeVisibility(mesh, camera64(), PoseRT(), rect, &mask, nullptr, nullptr, &wide);
    // The vertex projects to 100 * 3 / 5 + 32 = 92, which is clipped to 64, so the rectangle runs
    // from 12 to 64. Its corner stays at 12, so pixel (10, 10) below is the same image pixel as
    // before.
    ASSERT_EQ(rect, cv::Rect(12, 12, 52, 52));
    EXPECT_EQ(mask.at<uchar>(51, 51), 0);
    EXPECT_EQ(wide.at<cv::Vec3b>(51, 51), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(wide.at<cv::Vec3b>(10, 10), texture.at<cv::Vec3b>(2, 1));
}

TEST(Mesh_ComputeVisibility, ChecksThrow) {
    Mesh mesh;
    addSquare(mesh, 1.f, 5.f);
    cv::Rect rect;
    EXPECT_THROW(computeVisibility(Mesh(), camera64(), PoseRT(), rect), CheckFailure);
    EXPECT_THROW(computeVisibility(mesh, PinholeCamera(), PoseRT(), rect), CheckFailure);
    Mesh quad = mesh;
    // A fourth index makes the face no triangle, which is refused.
    quad.faces[1].push_back(1);
    EXPECT_THROW(computeVisibility(quad, camera64(), PoseRT(), rect), CheckFailure);

    Mesh grey = mesh;
    // The UV lists fit the two faces, so the single-channel texture is the only thing left to
    // refuse.
    grey.parametrization.uvMapping.assign(2, {{0, 0}, {1, 0}, {0, 1}});
    grey.parametrization.texture = cv::Mat(4, 4, CV_8UC1, cv::Scalar(0));
    cv::Mat rendered;
    try {
        computeVisibility(grey, camera64(), PoseRT(), rect, nullptr, nullptr, nullptr, &rendered);
        FAIL();
    } catch (const CheckFailure& e) {
        // The condition appears in the message with CV_8UC3 already expanded by the preprocessor,
        // so rewording the checked expression changes this text.
        EXPECT_NE(e.message().find("mesh.parametrization.texture.type() == (((0) & ((1 << 3) - 1)) + "
                                   "(((3)-1) << 3))"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace velkora
