/*
 * Runs the stages that turn an image of radii into a head mesh, first singly and then together
 * through buildHeadMesh. The grid stage comes first, then smoothing of the hat's pole, a cap over
 * the open neck, surface reconstruction from the capped mesh, and simplification. The tests of the
 * grid, the smoothing and the cap lean on one vertex order: row * 256 + column, with the pole
 * last. Reconstructed and simplified meshes are judged by edge counts, volumes, distances and
 * vertex density instead. Failing input must raise the stage's own exception type and leave the
 * caller's mesh as it was.
 */
#include "velkora/pipeline/head_mesh.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "head_fixtures.h"
#include "velkora/core/check.h"
#include "velkora/core/mesh_normals.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/morph/closest_point_finder.h"
#include "velkora/pipeline/cylinder_uv_mapping.h"
#include "velkora/poisson/poisson_error.h"

namespace velkora {
namespace {

using testing::countEdges;
using testing::headGeometry;
using testing::nonManifoldEdges;
using testing::repeatedDirectedEdges;

// Sums the signed tetrahedra spanned by the origin and each face. For a closed mesh the parts
// outside the surface cancel, so the result doesn't depend on where the origin lies, and flipping
// the winding of the faces flips its sign. On an open mesh the number has no such meaning.
double signedVolume(const Mesh& mesh) {
    double volume = 0;
    for (const auto& f : mesh.faces) {
        const cv::Point3d a(mesh.vertices[f[0]]), b(mesh.vertices[f[1]]), c(mesh.vertices[f[2]]);
        volume += a.dot(b.cross(c)) / 6;
    }
    return volume;
}

// Largest distance from the points (those passing `keep`) to the surface of `mesh`.
template <typename Keep>
double farthestFrom(const std::vector<cv::Point3f>& points, const Mesh& mesh, Keep keep) {
    // The finder is given pointers to the mesh's own vectors, so they must be set before the build
    // and the mesh must outlive the finder.
    ClosestPointFinder finder;
    finder.vertices = &mesh.vertices;
    finder.faces = &mesh.faces;
    finder.buildClosestPointFinder();
    // Stays 0 when `keep` passes no point, so a bound on the result says something only if the
    // filter lets points through.
    double farthest = 0;
    for (const auto& p : points)
        if (keep(p)) farthest = std::max(farthest, cv::norm(finder.findClosestPoint(p) - p));
    return farthest;
}

TEST(Pipeline_BuildCylinderGridMesh, PlacesThePixelsOnCylinderAndHat) {
    const CylinderPipelineParameters p;
    // With one radius everywhere the expected surface is a plain cylinder under a quarter-circle
    // profile, so each position can be computed by hand.
    const cv::Mat geometry(256, 256, CV_32FC1, cv::Scalar(0.1));
    Mesh mesh;
    buildCylinderGridMesh(geometry, p, mesh);
    // 256 * 256 grid vertices plus the pole make 65537. The 255 gaps between rows hold 256 quads
    // of two triangles, 130560 in all, and the fan around the pole adds 256 to give 130816.
    ASSERT_EQ(mesh.vertices.size(), 65537u);
    ASSERT_EQ(mesh.faces.size(), 130816u);

    const cv::Point3f c = p.cylinderCenter;
    // The strides take a sample of the grid. Row 255 isn't a multiple of 7, so the neck ring gets
    // its own check after the loop.
    for (int row = 0; row < 256; row += 7)
        for (int i = 0; i < 256; i += 5) {
            const cv::Point3f v = mesh.vertices[size_t(row) * 256 + i];
            const float theta = cylinderColumnAngle(float(i), 256);
            // Rows 0 to 49 are hat rings. Row 0 sits at phi = 1.8 degrees, just beside the pole,
            // and row 49 at 90 degrees, level with the centre. Since y grows downwards, the top of
            // the head is at c.y - 0.1.
            if (row < 50) {
                const double phi = (row + 1) / 50.0 * CV_PI / 2;
                EXPECT_NEAR(cv::norm(v - c), 0.1, 1e-6);
                EXPECT_NEAR(v.y, c.y - 0.1 * std::cos(phi), 1e-6) << "ring " << row;
            } else {
                EXPECT_NEAR(std::hypot(v.x - c.x, v.z - c.z), 0.1, 1e-6);
                // The + 1 makes the last row reach the bottom edge exactly: row 255 gives 206 /
                // 206 * 0.35 - 0.1 = 0.25, while row 50 already lies one step below the top at
                // -0.0983.
                EXPECT_NEAR(v.y, (row - 50 + 1) / 206.0 * 0.35 - 0.1, 1e-6) << "row " << row;
            }
            // atan2 answers within -pi to pi, so the column angle is wrapped into the same range
            // before comparing. The angle runs from +z towards +x, which puts an angle of -pi or
            // pi on the -z side.
            EXPECT_NEAR(std::atan2(v.x - c.x, v.z - c.z), std::remainder(double(theta), 2 * CV_PI), 1e-5);
        }
    EXPECT_NEAR(mesh.vertices[49 * 256 + 3].y, c.y, 1e-6) << "the last ring lies on the equator";
    EXPECT_NEAR(mesh.vertices[255 * 256].y, p.cylinderBottomY, 1e-6);
    // The pole has no pixel of its own; it is expected at the mean of the innermost ring.
    cv::Point3d ring0(0, 0, 0);
    for (int i = 0; i < 256; ++i) ring0 += cv::Point3d(mesh.vertices[i]) / 256;
    EXPECT_LT(cv::norm(cv::Point3d(mesh.vertices.back()) - ring0), 1e-6);

    // Consistently wound, facing outwards, open only along the neck ring.
    const auto edges = countEdges(mesh.faces);
    // Two neighbours wound alike run along their shared edge in opposite directions, so a directed
    // edge that occurs twice means one of them is flipped.
    EXPECT_EQ(repeatedDirectedEdges(edges), 0);
    int open = 0;
    for (const auto& e : edges.undirected) {
        if (e.second == 2) continue;
        ++open;
        EXPECT_EQ(e.second, 1);
        // The key holds the smaller index first, so a first index of at least 65280 puts both ends
        // beyond the last row's start.
        EXPECT_GE(e.first.first, 255u * 256) << "open edge off the neck ring";
    }
    // One open edge per column: the neck is a single closed ring of 256 edges.
    EXPECT_EQ(open, 256);
    for (const auto& f : mesh.faces) {
        const cv::Point3f n = computeFaceNormal(mesh.vertices, f);
        const cv::Point3f m = (mesh.vertices[f[0]] + mesh.vertices[f[1]] + mesh.vertices[f[2]]) * (1.f / 3);
        // The outward direction depends on the part: in the hat it points away from the centre,
        // below it away from the axis, with no y share.
        const cv::Point3f out = m.y <= c.y ? m - c : cv::Point3f(m.x - c.x, 0, m.z - c.z);
        ASSERT_GT(n.dot(out), 0) << "an inward face";
    }
}

TEST(Pipeline_BuildCylinderGridMesh, RejectsGeometryThatIsNoHead) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Row, column and value name the one pixel to overwrite; the type and the last three numbers
    // replace defaults; text is the part of the message that tells which check fired.
    struct Case {
        const char* name;
        int row, column;
        float value;
        int type;
        int hatColumns, hatRows;
        float faceCenterRow;
        const char* text;
    };
    // Each case departs from valid input in one respect, so the message can be tied to it. For
    // example, 40 hat rows with the 206 cylinder rows fill only 246 of the 256 rows, and face row
    // 10 lies above row 50, where the cylinder starts.
    const Case cases[] = {
        {"NaN radius", 10, 20, nan, CV_32FC1, 256, 50, 120.f, "non-finite radius (nan) at row 10, column 20"},
        {"infinite radius", 200, 0, inf, CV_32FC1, 256, 50, 120.f, "non-finite radius (inf) at row 200, column 0"},
        {"negative infinity", 255, 255, -inf, CV_32FC1, 256, 50, 120.f, "at row 255, column 255"},
        {"doubles", 0, 0, 0.1f, CV_64FC1, 256, 50, 120.f, "one channel of 32-bit floats"},
        {"narrower hat", 0, 0, 0.1f, CV_32FC1, 128, 50, 120.f, "must equal the geometry width 256"},
        {"rows left over", 0, 0, 0.1f, CV_32FC1, 256, 40, 120.f, "must fill the geometry height 256"},
        {"face in the hat", 0, 0, 0.1f, CV_32FC1, 256, 50, 10.f, "must lie in the cylinder part"},
    };
    for (const Case& c : cases) {
        CylinderPipelineParameters p;
        p.hatColumns = c.hatColumns;
        p.hatRows = c.hatRows;
        p.faceCenterRow = c.faceCenterRow;
        cv::Mat geometry(256, 256, c.type, cv::Scalar(0.1));
        // at<float> must match the element type, so the matrix of doubles keeps its plain fill.
        if (c.type == CV_32FC1) geometry.at<float>(c.row, c.column) = c.value;
        Mesh mesh;
        try {
            buildCylinderGridMesh(geometry, p, mesh);
            // This records a failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << " accepted";
        } catch (const CheckFailure& e) {
            EXPECT_NE(e.message().find(c.text), std::string::npos) << c.name << ": " << e.message();
        }
        // The mesh is new for each case, so a vertex here could only come from the rejected call.
        EXPECT_TRUE(mesh.vertices.empty()) << c.name;
    }
}

TEST(Pipeline_SmoothHatPole, SmoothsInsideTheOutermostSmoothedRing) {
    const CylinderPipelineParameters p;
    cv::Mat geometry(256, 256, CV_32FC1);
    // A fixed seed gives the same noise on each run. The noise of up to 0.01 around 0.1 is needed
    // because a smooth hat would leave little to even out.
    cv::RNG rng(3);
    rng.fill(geometry, cv::RNG::UNIFORM, 0.09, 0.11);
    Mesh mesh;
    buildCylinderGridMesh(geometry, p, mesh);
    const std::vector<cv::Point3f> before = mesh.vertices;
    smoothHatPole(mesh, p);

    // Rings 0 .. 3 and the pole move and even out; ring 4 holds them; the rest stays.
    auto roughness = [](const std::vector<cv::Point3f>& v) {
        // Adds up how far each vertex lies from the mean of its four grid neighbours. Ring 0 is
        // left out because its inner neighbour is the pole and not a ring; ring 3 reads ring 4,
        // which the smoothing holds fixed.
        double sum = 0;
        for (int ring = 1; ring < 4; ++ring)
            for (int i = 0; i < 256; ++i) {
                // The columns close into a circle, so neighbours wrap at the seam. Adding 255
                // steps one column back without going below zero: column 0 gets 255.
                const cv::Point3f mean = (v[ring * 256 + (i + 1) % 256] + v[ring * 256 + (i + 255) % 256] +
                                          v[(ring - 1) * 256 + i] + v[(ring + 1) * 256 + i]) * 0.25f;
                sum += cv::norm(v[ring * 256 + i] - mean);
            }
        return sum;
    };
    EXPECT_LT(roughness(mesh.vertices), 0.2 * roughness(before));
    EXPECT_NE(mesh.vertices.back(), before.back());
    // Starts at vertex 1024, the first of ring 4, and stops before the last index, which is the
    // pole and has to move. The comparison is exact because these vertices must not be touched at
    // all.
    for (size_t i = 4 * 256; i + 1 < before.size(); ++i) ASSERT_EQ(mesh.vertices[i], before[i]) << "vertex " << i;
}

TEST(Pipeline_CapHeadMeshOpening, ClosesTheNeckInItsPlane) {
    const CylinderPipelineParameters p;
    Mesh mesh;
    buildCylinderGridMesh(headGeometry(p), p, mesh);
    // The copy gives the reference for both halves of the checks below: grid vertices and faces
    // keep their indices, and whatever the cap adds comes after them.
    const Mesh grid = mesh;
    capHeadMeshOpening(mesh, p);

    ASSERT_GT(mesh.vertices.size(), grid.vertices.size()) << "a refined cap adds inner vertices";
    for (size_t i = 0; i < grid.vertices.size(); ++i)
        ASSERT_LT(cv::norm(mesh.vertices[i] - grid.vertices[i]), 1e-6) << "the turn there and back moved vertex " << i;
    for (size_t i = grid.vertices.size(); i < mesh.vertices.size(); ++i)
        ASSERT_NEAR(mesh.vertices[i].y, p.cylinderBottomY, 1e-6);
    const auto edges = countEdges(mesh.faces);
    // The grid alone has 256 edges with a single face, so zero here means that the cap joined the
    // existing neck ring instead of bringing a rim of its own.
    EXPECT_EQ(nonManifoldEdges(edges), 0);
    EXPECT_EQ(repeatedDirectedEdges(edges), 0);
    // The neck is at the largest y, so outwards is +y for the cap.
    for (size_t f = grid.faces.size(); f < mesh.faces.size(); ++f)
        ASSERT_GT(computeFaceNormal(mesh.vertices, mesh.faces[f]).y, 0) << "cap face " << f << " faces inwards";

    // A neck ring shrunk to a point cannot be capped.
    cv::Mat pinched = headGeometry(p);
    // A radius of 0 puts the whole last ring on the cylinder axis. The radius is finite, so the
    // grid stage takes it and the failure comes from the capping.
    pinched.row(255).setTo(0);
    buildCylinderGridMesh(pinched, p, mesh);
    try {
        capHeadMeshOpening(mesh, p);
        ADD_FAILURE() << "a point capped";
    } catch (const CheckFailure& e) {
        EXPECT_EQ(e.message(), "Check failed: status ");
    }
}

TEST(Pipeline_ReconstructHeadSurface, ClosedAndOnTheGridSurface) {
    const CylinderPipelineParameters p;
    Mesh capped;
    buildCylinderGridMesh(headGeometry(p), p, capped);
    smoothHatPole(capped, p);
    capHeadMeshOpening(capped, p);
    // The capped mesh is kept as the reference, since the reconstruction replaces its argument in
    // place.
    Mesh head = capped;
    // Must exist before the call, or the timing line would be logged unseen.
    testing::LogCapture log;
    reconstructHeadSurface(head);
    EXPECT_EQ(log.countPrefix(google::GLOG_INFO, "poisson time: "), 1);

    const auto edges = countEdges(head.faces);
    EXPECT_EQ(nonManifoldEdges(edges), 0);
    EXPECT_EQ(repeatedDirectedEdges(edges), 0);
    // Both meshes are closed, so their signs can be compared: a negative product means opposite
    // winding.
    EXPECT_GT(signedVolume(head) * signedVolume(capped), 0) << "the surface turned inside out";
    EXPECT_NEAR(signedVolume(head) / signedVolume(capped), 1.0, 0.02);

    // Within 2 mm both ways, away from the neck's rim where the surface rounds the corner.
    auto awayFromTheCut = [&](const cv::Point3f& v) { return v.y < p.cylinderBottomY - 0.01f; };
    // Both directions are needed. If the result lacked an ear-sized piece, its remaining vertices
    // would still lie on the reference, and only the second measure would show the gap. The filter
    // drops measured points at y = 0.24 and below towards the neck, but the closest point may lie
    // anywhere on the other mesh.
    EXPECT_LT(farthestFrom(head.vertices, capped, awayFromTheCut), 0.002);
    EXPECT_LT(farthestFrom(capped.vertices, head, awayFromTheCut), 0.002);
}

TEST(Pipeline_ReconstructHeadSurface, FailureIsThisStagesError) {
    // Vertices without faces have no normals: nothing to reconstruct from.
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
    const Mesh before = mesh;
    try {
        reconstructHeadSurface(mesh);
        ADD_FAILURE() << "reconstructed from nothing";
    } catch (const poisson::PoissonError& e) {
        // rfind with start 0 can match only at the very beginning, so this tests for a prefix and
        // leaves the rest of the text, the cause, open.
        EXPECT_EQ(std::string(e.what()).rfind("the surface reconstruction of the head failed: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(mesh.vertices, before.vertices);
    EXPECT_TRUE(mesh.faces.empty());
}

TEST(Pipeline_SimplifyHeadMesh, TargetsAndTheSparedFace) {
    const CylinderPipelineParameters p;
    Mesh grid;
    buildCylinderGridMesh(headGeometry(p), p, grid);
    // The index refers to the grid's vertex order, so the point is read before any simplification.
    const cv::Point3f face = grid.vertices[headFaceReferenceIndex(p)];
    EXPECT_LT(face.z, p.cylinderCenter.z - 0.05f) << "the face looks towards -z";

    // Three targets that ask for no work: 0 stands for no simplification, and a target equal to or
    // above the present face count is already met. The faces must stay identical and the stage
    // must not even announce itself.
    for (size_t target : {size_t(0), grid.faces.size(), grid.faces.size() + 1}) {
        Mesh mesh = grid;
        testing::LogCapture log;
        simplifyHeadMesh(mesh, face, p.faceRadius, target);
        EXPECT_EQ(mesh.faces, grid.faces) << "target " << target;
        EXPECT_EQ(log.count(google::GLOG_INFO, "mesh simplification..."), 0);
    }

    Mesh mesh = grid;
    simplifyHeadMesh(mesh, face, p.faceRadius, 20000);
    EXPECT_LE(mesh.faces.size(), 20000u);
    // The lower bound catches a simplification that runs far past its target.
    EXPECT_GT(mesh.faces.size(), 19000u);
    // The face keeps more of its vertices than the back of the head.
    const cv::Point3f back(face.x, face.y, 2 * p.cylinderCenter.z - face.z);
    // Counts vertices within 4 cm of a point. The other point is the face mirrored through the
    // axis's z, where the grid has the same rows and column spacing, so a clear surplus at the
    // face comes from the sparing and not from the grid.
    auto near = [&](const cv::Point3f& centre) {
        int n = 0;
        for (const auto& v : mesh.vertices) n += cv::norm(v - centre) < 0.04;
        return n;
    };
    EXPECT_GT(near(face), 2 * near(back));
}

// Texel (x, y) of the predicted texture holds (x / 2, y / 2, 77): texture coordinates can be
// read back as geometry pixels.
cv::Mat coordinateTexture(int type) {
    // The fourth value fills the alpha channel when the type has one and is ignored for three
    // channels.
    cv::Mat t(512, 512, type, cv::Scalar(0, 0, 77, 255));
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            // Stepping by the channel count lets one loop serve both types. The halved coordinates
            // reach at most 255 and so fit a byte; texel (301, 41) holds (150, 20, 77).
            uchar* px = t.ptr<uchar>(y) + x * t.channels();
            px[0] = uchar(x / 2);
            px[1] = uchar(y / 2);
        }
    return t;
}

TEST(Pipeline_BuildHeadMesh, TheHeadOfThePipeline) {
    const CylinderPipelineParameters p;
    const cv::Mat texture = coordinateTexture(CV_8UC3);
    const cv::Mat cloth(512, 512, CV_8UC1, cv::Scalar(200));
    Mesh mesh;
    mesh.additionalTextures["kept"] = cv::Mat(4, 4, CV_8UC1, cv::Scalar(9));
    cv::Point2d fillBandCenter;
    cv::Rect textureRect;
    // With no reconstruction and a target that is never reached, the mesh keeps the grid's vertex
    // order, which the texel check below relies on.
    buildHeadMesh(texture, headGeometry(p), mesh, &fillBandCenter, &textureRect, p, false, false, false,
                  std::numeric_limits<size_t>::max(), true, cloth);

    EXPECT_EQ(mesh.vertices.size(), 65537u);
    ASSERT_EQ(mesh.faces.size(), 130816u);
    ASSERT_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());
    EXPECT_EQ(mesh.parametrization.texture.size(), cv::Size(704, 704));
    EXPECT_EQ(fillBandCenter, cv::Point2d(352, 672));
    // The 512 texels sit in the 704 wide image with margins of 96 left and right, 64 above and 128
    // below, so the texture ends at row 576.
    EXPECT_EQ(textureRect, cv::Rect(96, 64, 512, 512));
    ASSERT_EQ(mesh.additionalTextures.size(), 3u);
    EXPECT_EQ(mesh.additionalTextures.at("normal_map").size(), cv::Size(704, 704));
    EXPECT_EQ(mesh.additionalTextures.at("normal_map").type(), CV_8UC3);
    const cv::Mat storedCloth = mesh.additionalTextures.at("cloth_mask");
    ASSERT_EQ(storedCloth.size(), cv::Size(704, 704));
    // Column 20 is in the left margin, which carries the mask's value on, while row 680 is below
    // the texture and stays 0.
    EXPECT_EQ(storedCloth.at<uchar>(300, 20), 200);
    EXPECT_EQ(storedCloth.at<uchar>(680, 300), 0);
    EXPECT_EQ(mesh.additionalTextures.at("kept").at<uchar>(0, 0), 9);

    // Every grid corner (off the smoothed pole area) reads its own pixel from the stored
    // texture, seam-crossing faces included.
    const cv::Mat stored = mesh.parametrization.texture;
    int checked = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        for (size_t k = 0; k < 3; ++k) {
            const size_t v = mesh.faces[f][k];
            // Skips rings 0 to 4 and the pole at index 65536.
            if (v < 5 * 256 || v >= 65536) continue;
            // Coordinates are kept per face corner and not per vertex, so a vertex at the seam can
            // read from either side of the image. They are in texels of the padded texture.
            const cv::Point2d uv = mesh.parametrization.uvMapping[f][k];
            const cv::Vec3b texel = stored.at<cv::Vec3b>(cvRound(uv.y), cvRound(uv.x));
            // The vertex index splits back into column and row. Vertex 7687 is column 7 of row 30,
            // so its texel must be (7, 30, 77), the value the predicted texture holds at x 14 to
            // 15 and y 60 to 61.
            ASSERT_EQ(texel, cv::Vec3b(uchar(v % 256), uchar(v / 256), 77)) << "vertex " << v << " at " << uv;
            ++checked;
        }
    // Of the 392448 corners only those near the pole are skipped; the bound makes sure that the
    // loop really compared the bulk of them.
    EXPECT_GT(checked, 300000);
}

TEST(Pipeline_BuildHeadMesh, TheGeneratedHaircutsCall) {
    const CylinderPipelineParameters p;
    Mesh mesh;
    // The third flag asks for reconstruction, the target 0 switches simplification off, and the
    // last false leaves out the normal map. Both output pointers may be null.
    buildHeadMesh(coordinateTexture(CV_8UC4), headGeometry(p), mesh, nullptr, nullptr, p, false, true, true, 0, false);

    const auto edges = countEdges(mesh.faces);
    // After reconstruction the neck is closed too, so no open ring is allowed here, unlike in the
    // plain grid.
    EXPECT_EQ(nonManifoldEdges(edges), 0);
    EXPECT_GT(mesh.faces.size(), 100000u);
    ASSERT_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());
    EXPECT_EQ(mesh.parametrization.texture.size(), cv::Size(1024, 1024));
    EXPECT_EQ(mesh.parametrization.texture.type(), CV_8UC4);
    EXPECT_TRUE(mesh.additionalTextures.empty());
    for (const auto& uv : mesh.parametrization.uvMapping)
        for (const auto& t : uv) {
            // The image is 1024 wide, yet the coordinates must stay within its first 704 columns
            // and rows. The texture starts at row 64, so 63 leaves one texel of slack at the top.
            ASSERT_GE(t.x, 0);
            ASSERT_LT(t.x, 704);
            ASSERT_GE(t.y, 63);
            ASSERT_LT(t.y, 704);
        }
}

TEST(Pipeline_BuildHeadMesh, PaddingAndSimplification) {
    const CylinderPipelineParameters p;
    Mesh mesh;
    buildHeadMesh(coordinateTexture(CV_8UC3), headGeometry(p), mesh, nullptr, nullptr, p, true, true, false, 30000,
                  true, cv::Mat(512, 512, CV_8UC1, cv::Scalar(1)));
    EXPECT_LE(mesh.faces.size(), 30000u);
    EXPECT_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());
    // The three images must agree in size, because one set of texel coordinates serves them all.
    EXPECT_EQ(mesh.parametrization.texture.size(), cv::Size(1024, 1024));
    EXPECT_EQ(mesh.additionalTextures.at("normal_map").size(), cv::Size(1024, 1024));
    EXPECT_EQ(mesh.additionalTextures.at("cloth_mask").size(), cv::Size(1024, 1024));
}

TEST(Pipeline_BuildHeadMesh, BadInputLeavesTheMeshAlone) {
    const CylinderPipelineParameters p;
    cv::Mat damaged = headGeometry(p);
    damaged.at<float>(120, 128) = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        cv::Mat texture, geometry, cloth;
        bool reconstruct;
    };
    // One input is wrong in each case: channel count, size of the texture, of the geometry or of
    // the mask, or a single NaN radius.
    const Case cases[] = {
        {"grey texture", cv::Mat(512, 512, CV_8UC1), headGeometry(p), cv::Mat(), false},
        {"small texture", cv::Mat(256, 256, CV_8UC3), headGeometry(p), cv::Mat(), false},
        {"small geometry", coordinateTexture(CV_8UC3), cv::Mat(128, 128, CV_32FC1, cv::Scalar(0.1)), cv::Mat(), false},
        {"small cloth mask", coordinateTexture(CV_8UC3), headGeometry(p), cv::Mat(256, 256, CV_8UC1), false},
        {"damaged geometry", coordinateTexture(CV_8UC3), damaged, cv::Mat(), true},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        // One vertex and a degenerate face act as a marker: if the call wrote to the mesh before
        // it threw, the checks below could tell.
        mesh.vertices = {{1, 2, 3}};
        mesh.faces = {{0, 0, 0}};
        EXPECT_THROW(buildHeadMesh(c.texture, c.geometry, mesh, nullptr, nullptr, p, false, false, c.reconstruct, 0,
                                   true, c.cloth),
                     CheckFailure)
            << c.name;
        EXPECT_EQ(mesh.vertices.size(), 1u) << c.name;
        EXPECT_TRUE(mesh.parametrization.texture.empty()) << c.name;
    }
}

}  // namespace
}  // namespace velkora
