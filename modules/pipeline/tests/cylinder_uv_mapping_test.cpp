#include "velkora/pipeline/cylinder_uv_mapping.h"

#include <cmath>

#include <gtest/gtest.h>

#include "velkora/core/check.h"
#include "velkora/pipeline/head_mesh.h"

namespace velkora {
namespace {

constexpr double kTwoPi = 2.0 * CV_PI;

TEST(Pipeline_CylinderColumnAngle, EdgeAndMiddleSegments) {
    struct Case {
        float column;
        double angle;
    };
    const Case cases[] = {{0.f, 0.0}, {95.f, -kTwoPi * 104.5 / 256}, {255.f, -kTwoPi * 255 / 256}};
    for (const Case& c : cases) EXPECT_NEAR(cylinderColumnAngle(c.column, 256), c.angle, 1e-5) << c.column;

    // Falling all the way round; the middle (the face) is sampled more densely than the edges.
    const double edgeStep = kTwoPi * (104.5 / 95) / 256, middleStep = kTwoPi * (46.0 / 65) / 256;
    for (int i = 1; i < 256; ++i) {
        const double step = cylinderColumnAngle(float(i - 1), 256) - cylinderColumnAngle(float(i), 256);
        const bool middle = i > 95 && i <= 160;
        EXPECT_NEAR(step, middle ? middleStep : edgeStep, 1e-5) << "column " << i;
    }
    EXPECT_THROW(cylinderColumnAngle(0.f, 2), CheckFailure);
}

// A mesh of single vertices placed at (column, row) positions of the unwrapping.
cv::Point3f cylinderPoint(const CylinderPipelineParameters& p, float column, float y, float radius = 0.1f) {
    const float theta = cylinderColumnAngle(column, p.cylinderColumns);
    return {p.cylinderCenter.x + radius * std::sin(theta), y, p.cylinderCenter.z + radius * std::cos(theta)};
}

TEST(Pipeline_ComputeCylinderUvMapping, GridCornersLandOnTheirTexels) {
    const CylinderPipelineParameters p;
    const cv::Mat geometry(256, 256, CV_32FC1, cv::Scalar(0.1));
    Mesh mesh;
    buildCylinderGridMesh(geometry, p, mesh);
    const CylinderUvParameters uv = makeCylinderUvParameters(p, cv::Size(512, 512));
    ASSERT_EQ(uv.marginLeft, 96);
    computeCylinderUvMapping(mesh, uv);
    ASSERT_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());

    // Geometry pixel (row, column) sits on texel (96 + 2 column, 64 + 2 row + 1), or one
    // texture width further right where its face crosses the seam. The inverse column map
    // works at texture resolution and lands up to half a texel off in u.
    const size_t pole = mesh.vertices.size() - 1;
    double worstU = 0, worstV = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& face = mesh.faces[f];
        if (std::find(face.begin(), face.end(), pole) != face.end()) continue;
        double minU = 1e9, maxU = -1e9;
        for (size_t k = 0; k < 3; ++k) {
            const cv::Point2d t = mesh.parametrization.uvMapping[f][k];
            const double row = double(face[k] / 256), column = double(face[k] % 256);
            const double u = t.x >= 96 + 512 - 0.5 ? t.x - 512 : t.x;
            worstU = std::max(worstU, std::abs(u - (96 + 2 * column)));
            worstV = std::max(worstV, std::abs(t.y - (64 + 2 * row + 1)));
            minU = std::min(minU, t.x);
            maxU = std::max(maxU, t.x);
        }
        EXPECT_LT(maxU - minU, 3.0) << "face " << f << " spans the whole texture";
    }
    EXPECT_LT(worstU, 0.45);
    EXPECT_LT(worstV, 2e-3);
}

TEST(Pipeline_ComputeCylinderUvMapping, TopEdgeTakesTheHatRow) {
    // The hat centre 5 cm below the cylinder's top edge tells the two row formulas apart.
    CylinderPipelineParameters p;
    p.cylinderCenter.y = p.cylinderTopY + 0.05f;
    struct Case {
        float y;
        double v;
    };
    // Hat: 45 degrees from the pole gives texel row 50 - 1; cylinder: row 100 - 1 plus a sliver.
    const Case cases[] = {{p.cylinderTopY, 64 + 49.0}, {p.cylinderTopY + 1e-5f, 64 + 99 + 412 * 1e-5 / 0.35}};
    for (const Case& c : cases) {
        Mesh mesh;
        mesh.vertices = {cylinderPoint(p, 100, c.y, 0.05f), cylinderPoint(p, 101, c.y, 0.05f),
                         cylinderPoint(p, 102, c.y, 0.05f)};
        mesh.faces = {{0, 1, 2}};
        computeCylinderUvMapping(mesh, makeCylinderUvParameters(p, cv::Size(512, 512)));
        EXPECT_NEAR(mesh.parametrization.uvMapping[0][0].y, c.v, 1e-3) << "y " << c.y;
    }
}

TEST(Pipeline_ComputeCylinderUvMapping, FacesAcrossTheSeamUseTheRightStrip) {
    const CylinderPipelineParameters p;
    struct Case {
        const char* name;
        float columns[3];  // geometry columns: 0 .. 47 lie in the left strip, 209 .. 255 in the right one
        bool shifted[3];
    };
    const Case cases[] = {
        {"straddling", {254.f, 1.f, 255.f}, {false, true, false}},
        {"two corners left", {0.5f, 2.f, 253.f}, {true, true, false}},
        {"wholly left", {1.f, 2.f, 3.f}, {false, false, false}},
        {"wholly right", {250.f, 251.f, 252.f}, {false, false, false}},
        {"left and middle", {40.f, 60.f, 128.f}, {false, false, false}},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        for (float column : c.columns) mesh.vertices.push_back(cylinderPoint(p, column, 0.f));
        mesh.faces = {{0, 1, 2}};
        computeCylinderUvMapping(mesh, makeCylinderUvParameters(p, cv::Size(512, 512)));
        for (int k = 0; k < 3; ++k) {
            const double expected = 96 + 2 * c.columns[k] + (c.shifted[k] ? 512 : 0);
            EXPECT_NEAR(mesh.parametrization.uvMapping[0][k].x, expected, 0.21) << c.name << " corner " << k;
        }
    }
}

TEST(Pipeline_ComputeCylinderUvMapping, RejectsFacesOutsideTheMesh) {
    Mesh mesh;
    mesh.vertices = {{0.f, 0.f, 0.1f}};
    mesh.faces = {{0, 0, 1}};
    EXPECT_THROW(computeCylinderUvMapping(mesh, makeCylinderUvParameters(CylinderPipelineParameters(), {512, 512})),
                 CheckFailure);
}

}  // namespace
}  // namespace velkora
