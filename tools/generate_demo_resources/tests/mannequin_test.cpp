#include "velkora/demo_resources/mannequin.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "velkora/faces/face_alignment.h"
#include "velkora/mesh/mesh_cleanup.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/morph/model_transform.h"
#include "velkora/pipeline/cylinder_pipeline_parameters.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora::demo {
namespace {

double distance(const cv::Point3d& a, const cv::Point3d& b) {
    const cv::Point3d d = a - b;
    return std::sqrt(d.dot(d));
}

TEST(Mannequin_Surface, ClosedConnectedManifoldAndOriented) {
    const Mannequin& m = mannequin();
    ASSERT_FALSE(m.faces.empty());
    // Every directed edge once and its reverse once: closed, manifold and consistently
    // oriented; each vertex's faces form one fan (no pinched vertex).
    std::map<std::pair<size_t, size_t>, int> directed;
    std::vector<std::vector<size_t>> vertexFaces(m.vertices.size());
    for (size_t f = 0; f < m.faces.size(); ++f) {
        const Face& face = m.faces[f];
        ASSERT_EQ(face.size(), 3u);
        ASSERT_TRUE(face[0] != face[1] && face[1] != face[2] && face[0] != face[2]) << "face " << f;
        for (int k = 0; k < 3; ++k) {
            ASSERT_LT(face[k], m.vertices.size());
            ++directed[{face[k], face[(k + 1) % 3]}];
            vertexFaces[face[k]].push_back(f);
        }
    }
    for (const auto& [edge, count] : directed) {
        ASSERT_EQ(count, 1) << "edge " << edge.first << "-" << edge.second << " is used twice the same way";
        ASSERT_EQ(directed.count({edge.second, edge.first}), 1u) << "edge " << edge.first << "-" << edge.second
                                                                 << " is a border";
    }
    for (size_t v = 0; v < m.vertices.size(); ++v) {
        ASSERT_FALSE(vertexFaces[v].empty()) << "vertex " << v << " is used by no face";
        // The faces around v, walked across their shared edges, reach all of them.
        std::vector<Face> fan;
        for (size_t f : vertexFaces[v]) fan.push_back(m.faces[f]);
        std::vector<std::vector<size_t>> pieces;
        getFaceConnectedComponents(fan, pieces);
        ASSERT_EQ(pieces.size(), 1u) << "vertex " << v << " joins separate sheets";
    }
    std::vector<std::vector<size_t>> components;
    getFaceConnectedComponents(m.faces, components);
    EXPECT_EQ(components.size(), 1u);
    // A closed connected surface without handles.
    const long euler = long(m.vertices.size()) - long(directed.size() / 2) + long(m.faces.size());
    EXPECT_EQ(euler, 2);
}

TEST(Mannequin_Surface, ProportionedAdult) {
    const Mannequin& m = mannequin();
    cv::Point3f lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    for (const auto& p : m.vertices) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    EXPECT_NEAR(lo.y, 0.f, 0.005f);  // standing on the floor
    EXPECT_GT(hi.y, 1.6f);
    EXPECT_LT(hi.y, 1.9f);
    EXPECT_NEAR(lo.x, -hi.x, 0.01f);  // symmetric, arms out
    EXPECT_GT(hi.x - lo.x, 1.5f);
}

TEST(Mannequin_Rig, SkeletonAndLinks) {
    const Mannequin& m = mannequin();
    int heads = 0, joints = 0;
    for (const NodeData& n : m.nodes) {
        heads += n.name == "Head" || n.name == "head";
        joints += n.isJoint;
    }
    EXPECT_EQ(heads, 1);
    EXPECT_GE(joints, 19);
    ASSERT_EQ(m.joints.size(), size_t(joints));
    for (size_t j = 0; j < m.joints.size(); ++j) EXPECT_EQ(m.joints[j], int(j));  // joint i is node i
    ASSERT_EQ(m.links.size(), m.vertices.size());
    for (size_t v = 0; v < m.links.size(); ++v) {
        ASSERT_EQ(m.links[v].size(), 4u);
        float sum = 0;
        for (const BoneLink& l : m.links[v]) {
            ASSERT_TRUE(l.joint >= 0 && size_t(l.joint) < m.joints.size());
            ASSERT_GE(l.weight, 0.f);
            sum += l.weight;
        }
        ASSERT_NEAR(sum, 1.f, 1e-5f) << "vertex " << v;
    }
    // The head is carried by the head joint; the hands by the hands.
    const auto heaviest = [&](size_t v) {
        const BoneLink* best = &m.links[v][0];
        for (const BoneLink& l : m.links[v])
            if (l.weight > best->weight) best = &l;
        return m.nodes[best->joint].name;
    };
    size_t crown = 0, leftHand = 0;
    for (size_t v = 0; v < m.vertices.size(); ++v) {
        if (m.vertices[v].y > m.vertices[crown].y) crown = v;
        if (m.vertices[v].x > m.vertices[leftHand].x) leftHand = v;
    }
    EXPECT_EQ(heaviest(crown), "Head");
    EXPECT_EQ(heaviest(leftHand), "LeftHand");
}

TEST(Mannequin_Atlas, UvsInsideTheirHalves) {
    const Mannequin& m = mannequin();
    ASSERT_EQ(m.uvMapping.size(), m.faces.size());
    for (size_t f = 0; f < m.faces.size(); ++f) {
        ASSERT_EQ(m.uvMapping[f].size(), 3u);
        const bool head = m.faceCharts[f] == kHeadChart;
        for (const cv::Point2d& uv : m.uvMapping[f]) {
            ASSERT_TRUE(uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1) << "face " << f;
            // The head on the left half of the atlas, the rest on the right.
            ASSERT_EQ(uv.x < 0.5, head) << "face " << f;
        }
    }
}

TEST(Mannequin_Landmarks, NamedPlacesLieOnTheFace) {
    const std::vector<cv::Point3d>& l = faceLandmarkPlaces();
    ASSERT_EQ(l.size(), 68u);
    // Mirror pairs of the scheme: jaw, brows, eyes and mouth corners.
    const std::pair<int, int> mirrors[] = {{0, 16}, {4, 12}, {17, 26}, {21, 22}, {36, 45}, {39, 42}, {31, 35}, {48, 54}};
    for (const auto& [a, b] : mirrors) {
        EXPECT_NEAR(l[a].x, -l[b].x, 0.002) << a << " and " << b;
        EXPECT_NEAR(l[a].y, l[b].y, 0.002) << a << " and " << b;
        EXPECT_LT(l[a].x, 0) << a << " lies on the mannequin's right";
    }
    // Top to bottom: brows, eyes, nose tip, mouth, chin; the nose tip stands out most.
    EXPECT_GT(l[19].y, l[37].y);
    EXPECT_GT(l[37].y, l[30].y);
    EXPECT_GT(l[30].y, l[51].y);
    EXPECT_GT(l[51].y, l[57].y);
    EXPECT_GT(l[57].y, l[8].y);
    for (int i = 0; i < 68; ++i)
        if (i != 30) {
            EXPECT_LT(l[i].z, l[30].z) << i;
        }
    for (int i = 0; i < 17; ++i) EXPECT_GE(l[i].y, l[8].y) << i;
    // Jaw-line points sit on the face's outline, well off the middle.
    EXPECT_GT(distance(l[0], l[16]), 0.12);
}

TEST(Mannequin_Landmarks, FaceIsTheCanonicalFaceAtTheHeadMeshsScale) {
    // The head network's faces are the canonical face, laid on the head mesh at the texel
    // pitch of its unwrapping, and fitting the template onto a generated head scales the
    // body by the face: the template's face must have that shape and size. Brows, nose,
    // eyes and mouth, seen from the front, y down.
    const std::vector<cv::Point3d>& l = faceLandmarkPlaces();
    const cv::Mat canonical = getCanonicalLandmarks(cv::Size(512, 512));
    std::vector<cv::Point2f> front, target;
    for (int i = 17; i < 68; ++i) {
        front.emplace_back(float(l[i].x), float(-l[i].y));
        target.emplace_back(canonical.at<float>(i, 0), canonical.at<float>(i, 1));
    }
    const cv::Matx23d M = estimateRigidTransform2d(front, target, false);
    auto eyeCentre = [&](int first) {
        cv::Point2f c(0, 0);
        for (int i = first; i < first + 6; ++i) c += target[size_t(i - 17)] / 6.f;
        return c;
    };
    const double iod = cv::norm(eyeCentre(42) - eyeCentre(36));
    double mean = 0;
    for (size_t i = 0; i < front.size(); ++i) {
        const cv::Vec2d q = M * cv::Vec3d(front[i].x, front[i].y, 1.0);
        mean += cv::norm(q - cv::Vec2d(target[i].x, target[i].y)) / iod / double(front.size());
    }
    const CylinderPipelineParameters unwrapping;
    const double texelsPerPixel = double(unwrapping.cylinderWithHatTextureImageSize.height) /
                                  unwrapping.cylinderWithHatGeometryImageSize.height;
    const double metersPerTexel =
        double(unwrapping.cylinderBottomY - unwrapping.cylinderTopY) / unwrapping.cylinderRows / texelsPerPixel;
    const double size = 1.0 / (std::sqrt(M(0, 0) * M(0, 0) + M(0, 1) * M(0, 1)) * metersPerTexel);
    std::printf("[ face     ] mean distance to the canonical face / inter-ocular distance %.3f, size %.3f of a "
                "generated face\n", mean, size);
    EXPECT_LT(mean, 0.06);
    EXPECT_NEAR(size, 1.0, 0.1);
}

// The rows as the program's source holds them; nine digits tell every float apart.
std::string sourceRows(const std::vector<TemplateLandmarkRow>& table) {
    std::string rows;
    char row[96];
    for (const TemplateLandmarkRow& r : table) {
        std::snprintf(row, sizeof row, "        {%zu, %#.9gf, %#.9gf, %#.9gf},\n", r.face, r.w0, r.w1, r.w2);
        rows += row;
    }
    return rows;
}

std::string sourceRows(const std::vector<NicpLandmarkRow>& table) {
    std::string rows;
    char row[112];
    for (const NicpLandmarkRow& r : table) {
        std::snprintf(row, sizeof row, "        {%lld, {%#.9gf, %#.9gf, %#.9gf}},\n", static_cast<long long>(r.face),
                      r.weights[0], r.weights[1], r.weights[2]);
        rows += row;
    }
    return rows;
}

TEST(Mannequin_Landmarks, TheProgramsTablesAreTheMannequins) {
    // The program cannot read the tables from the store, so it carries the mannequin's
    // rows; when the mannequin changes, this prints the rows to put there.
    const Mannequin& m = mannequin();
    ASSERT_EQ(m.landmarkTable.size(), 68u);
    ASSERT_EQ(m.nicpLandmarkTable.size(), 68u);
    const std::string body = sourceRows(m.landmarkTable), nicp = sourceRows(m.nicpLandmarkTable);
    EXPECT_EQ(sourceRows(fullBodyTemplateLandmarkTable()), body)
        << "fullBodyTemplateLandmarkTable() must hold the mannequin's rows:\n" << body;
    EXPECT_EQ(sourceRows(nicpTemplateLandmarkTable()), nicp)
        << "nicpTemplateLandmarkTable() must hold the mannequin's rows:\n" << nicp;
}

TEST(Mannequin_Landmarks, TheTablesNameThePlacesOnTheMannequin) {
    // The full-body table on the mannequin's faces, the model transform's on the NICP
    // template's, against the places, in inter-ocular distances of the places.
    const Mannequin& m = mannequin();
    const std::vector<cv::Point3d>& l = faceLandmarkPlaces();
    const double iod = distance((l[36] + l[39]) * 0.5, (l[42] + l[45]) * 0.5);
    std::vector<cv::Point3f> body, nicp;
    computeTemplateLandmarks(m.vertices, m.faces, body);
    computeNicpTemplateLandmarks(m.vertices, m.nicpFaces, nicp);
    ASSERT_EQ(body.size(), 68u);
    ASSERT_EQ(nicp.size(), 68u);
    double worst = 0, worstNicp = 0;
    for (size_t i = 0; i < 68; ++i) {
        const double d = distance(cv::Point3d(body[i].x, body[i].y, body[i].z), l[i]) / iod;
        worst = std::max(worst, d);
        // The places lie on the implicit surface, a little off its facets; the scheme's
        // own rows are kept when their face lies that close.
        EXPECT_LT(d, 0.02) << "row " << i;
        // Every row has a place: NaN (no place) fails here too.
        const double dn = distance(cv::Point3d(nicp[i].x, nicp[i].y, nicp[i].z), l[i]) / iod;
        EXPECT_LT(dn, 0.06) << "NICP row " << i;
        if (std::isfinite(dn)) worstNicp = std::max(worstNicp, dn);
    }
    std::printf("[ tables   ] farthest landmark from its place: full body %.4f, NICP %.4f inter-ocular distances\n",
                worst, worstNicp);
}

TEST(Mannequin_Nicp, WeightsCoverTheHead) {
    const Mannequin& m = mannequin();
    ASSERT_EQ(m.nicpWeights.size(), m.nicpVertexCount);
    for (size_t v = 0; v < m.nicpVertexCount; ++v)
        if (m.vertices[v].y > 1.5f) {
            ASSERT_GT(m.nicpWeights[v], 0.f) << "head vertex " << v;
        }
    for (const Face& f : m.nicpFaces)
        for (size_t v : f) ASSERT_LT(v, m.nicpVertexCount);
}

}  // namespace
}  // namespace velkora::demo
