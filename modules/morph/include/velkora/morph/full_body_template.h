#pragma once
// The full-body template every avatar starts from: mesh, UVs, weights, textures and
// skeleton of one pipeline subtype; its 68 facial landmarks; clean-up of per-face labels.

#include <cstdint>
#include <string>
#include <vector>

#include "velkora/core/mesh.h"
#include "velkora/io/model_data.h"
#include "velkora/morph/skeleton.h"

namespace velkora {

// Reads the template folder through the registered resource manager.
void loadFullBodyTemplate(const std::string& templateFolder, Mesh& mesh, BonesData& bonesData,
                          std::vector<NodeData>& nodes, const std::vector<std::string>& additionalTextures,
                          const BodyGender& gender);

struct TemplateLandmarkRow {
    size_t face;
    float w0, w1, w2;
};

// The 68 rows for the full-body template the program ships.
const std::vector<TemplateLandmarkRow>& fullBodyTemplateLandmarkTable();

void computeTemplateLandmarks(const std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& faces,
                              std::vector<cv::Point3f>& landmarks,
                              const std::vector<TemplateLandmarkRow>& table = fullBodyTemplateLandmarkTable());

// Among the faces labelled a, every edge-connected region but the largest gets label b.
void relabelSmallFaceComponents(const std::vector<std::vector<size_t>>& faces, std::vector<std::uint8_t>& labels,
                                std::uint8_t a, std::uint8_t b);

}  // namespace velkora
