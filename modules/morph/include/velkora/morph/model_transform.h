#pragma once
// Fits a full-body model to the generated head through the NICP template: the template
// follows the model's reshaping, is aligned by the 68 facial landmarks, fitted onto the head
// by non-rigid ICP, and its deformation is transferred onto the model.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"
#include "velkora/morph/deformation_transfer.h"

namespace velkora {

// One landmark's place on the NICP template: a face (-1: none) and barycentric weights of
// its three corners.
struct NicpLandmarkRow {
    std::int64_t face;
    std::array<float, 3> weights;
};

// The 68 rows for the NICP template the program ships.
const std::vector<NicpLandmarkRow>& nicpTemplateLandmarkTable();

// 68 points; a row without a face on the template gives (NaN, 0, 0).
void computeNicpTemplateLandmarks(const std::vector<cv::Point3f>& vertices, const Faces& faces,
                                  std::vector<cv::Point3f>& landmarks,
                                  const std::vector<NicpLandmarkRow>& table = nicpTemplateLandmarkTable());

// params: [0] neighbourhood radius, [1] minimum distance of both deformation transfers.
void fitTemplateByNicp(const std::vector<cv::Point3f>& targetVertices, const Faces& targetFaces,
                       const std::vector<cv::Point3f>& targetLandmarks, Mesh& model,
                       const std::vector<cv::Point3f>& templateAlignedVertices,
                       const std::vector<cv::Point3f>& templateNicpVertices, const Faces& templateFaces,
                       std::vector<cv::Point3f>& transformedNicpVertices,
                       const std::vector<float>& templateNicpVerticesWeights,
                       const std::vector<cv::Point3f>& templateLandmarks, const float params[2]);

// Reads "template_nicp.ply" from templateFolder through the registered resource manager.
void transformModel(const Mesh& headMesh, const std::vector<cv::Point3f>& meshLandmarks,
                    const std::string& templateFolder, const std::vector<cv::Point3f>& modelInitialVertices,
                    Mesh& model, const float params[2]);

// The part of transformModel that needs no head: the NICP template read and made to follow
// the model's reshaping from modelInitialVertices, with its landmarks.
struct NicpTemplate {
    std::vector<cv::Point3f> vertices, alignedVertices, landmarks;
    Faces faces;
    std::vector<float> weights;
};
NicpTemplate prepareNicpTemplate(const std::string& templateFolder,
                                 const std::vector<cv::Point3f>& modelInitialVertices, const Mesh& model,
                                 const float params[2]);
// The rest, on a template prepared for this model as it is now.
void transformModel(const Mesh& headMesh, const std::vector<cv::Point3f>& meshLandmarks,
                    const NicpTemplate& nicpTemplate, Mesh& model, const float params[2]);

}  // namespace velkora
