#pragma once
// The procedural humanoid every body resource is built on: one closed, connected,
// manifold triangle mesh with a UV atlas and a rigged skeleton. The built-in full-body
// landmark table is this mannequin's (landmarkTable, kept equal by a test); its faces
// are ordered so that the rows the landmark scheme fixes, and the model transform's
// table, name the right places on its face.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/morph/model_transform.h"

namespace velkora::demo {

inline constexpr std::uint8_t kHeadChart = 0;

struct Mannequin {
    // Rest pose: meters, y up, feet on y = 0, facing +z, arms out to the sides.
    std::vector<cv::Point3f> vertices;
    std::vector<Face> faces;
    // Per face corner, in [0, 1] of a 4096 x 2048 atlas: the head on the left half.
    std::vector<std::vector<cv::Point2d>> uvMapping;
    std::vector<std::uint8_t> faceCharts;  // atlas chart of every face, kHeadChart for the head
    std::vector<std::uint8_t> vertexParts;  // BodyPart of every vertex

    // Joints are nodes 0 to jointCount - 1 (joint i is node i), then one mesh node.
    std::vector<NodeData> nodes;
    std::vector<std::int32_t> joints;
    std::vector<std::vector<BoneLink>> links;  // four per vertex

    // The vertices come head first: the first headVertexCount hold the head and the top
    // of the neck, the first nicpVertexCount also the rest of the neck.
    size_t headVertexCount = 0;
    size_t nicpVertexCount = 0;
    // Faces of the first nicpVertexCount vertices, ordered for the model transform's table.
    std::vector<Face> nicpFaces;
    std::vector<float> nicpWeights;  // positive on the head, 0 on the neck
    // The model transform's table on nicpFaces: what the program's built-in table holds.
    std::vector<NicpLandmarkRow> nicpLandmarkTable;

    // The full-body landmark table of this mannequin, row i naming where landmark i of
    // faceLandmarkPlaces lies on its surface: what the program's built-in table holds.
    std::vector<TemplateLandmarkRow> landmarkTable;
};

// Built once per process (a few seconds), the same on every run.
const Mannequin& mannequin();

// Where the 68 facial landmarks of the usual scheme lie on the mannequin's face: jaw line
// 0-16, brows 17-26, nose 27-35, eyes 36-47, mouth 48-67; point 0 on the mannequin's right.
// The jaw line lies where the head's texture shows the aligned photo's.
const std::vector<cv::Point3d>& faceLandmarkPlaces();

// The same with the jaw line round to the ears, as a head shows it when it turns.
const std::vector<cv::Point3d>& anatomicalFaceLandmarkPlaces();

}  // namespace velkora::demo
