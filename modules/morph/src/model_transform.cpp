#include "velkora/morph/model_transform.h"

#include <cmath>
#include <limits>

#include <glog/logging.h>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/io/ply_format.h"
#include "velkora/morph/nicp.h"
#include "velkora/morph/similarity_alignment.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {

using namespace morph_internal;

const std::vector<NicpLandmarkRow>& nicpTemplateLandmarkTable() {
    // Only the rows whose place on the shipped template is known; the others have none and
    // simply drop out of the alignment and the presets.
    static const std::vector<NicpLandmarkRow> table = [] {
        std::vector<NicpLandmarkRow> rows(68, NicpLandmarkRow{-1, {0.f, 0.f, 0.f}});
        rows[18] = {12289, {0.361568f, 0.518045f, 0.120387f}};
        rows[31] = {9504, {0.f, 0.f, 1.f}};
        rows[32] = {9708, {0.f, 1.f, 0.f}};
        rows[67] = {10362, {0.218714f, 0.16347f, 0.617817f}};
        return rows;
    }();
    return table;
}

void computeNicpTemplateLandmarks(const std::vector<cv::Point3f>& vertices, const Faces& faces,
                                  std::vector<cv::Point3f>& landmarks, const std::vector<NicpLandmarkRow>& table) {
    landmarks.clear();
    for (const NicpLandmarkRow& row : table) {
        const uint64_t face = static_cast<uint64_t>(row.face);
        if (face >= faces.size()) {
            landmarks.emplace_back(std::numeric_limits<float>::quiet_NaN(), 0.f, 0.f);
            continue;
        }
        const auto& f = faces[face];
        VK_CHECK(f.size() == 3 && f[0] < vertices.size() && f[1] < vertices.size() && f[2] < vertices.size())
            << "landmark face " << face << " is not a triangle of the template";
        landmarks.push_back(vertices[f[0]] * row.weights[0] + vertices[f[1]] * row.weights[1] +
                            vertices[f[2]] * row.weights[2]);
    }
}

void fitTemplateByNicp(const std::vector<cv::Point3f>& targetVertices, const Faces& targetFaces,
                       const std::vector<cv::Point3f>& targetLandmarks, Mesh& model,
                       const std::vector<cv::Point3f>& templateAlignedVertices,
                       const std::vector<cv::Point3f>& templateNicpVertices, const Faces& templateFaces,
                       std::vector<cv::Point3f>& transformedNicpVertices,
                       const std::vector<float>& templateNicpVerticesWeights,
                       const std::vector<cv::Point3f>& templateLandmarks, const float params[2]) {
    VK_CHECK(targetLandmarks.size() == templateLandmarks.size());
    VK_CHECK(templateNicpVertices.size() == templateAlignedVertices.size());

    std::vector<PresetMatch> presets;
    for (size_t i = 0; i < templateLandmarks.size(); ++i)
        if (!hasNaN(templateLandmarks[i]) && !hasNaN(targetLandmarks[i]))
            presets.emplace_back(templateLandmarks[i], targetLandmarks[i]);

    computeNicp(templateNicpVertices, templateNicpVerticesWeights, templateFaces, presets, targetVertices, targetFaces,
                transformedNicpVertices, 30, 0.1f, false);
    VK_CHECK(templateNicpVertices.size() == transformedNicpVertices.size());

    Faces kept;
    for (const auto& f : templateFaces) {
        bool keep = true;
        for (size_t v : f) {
            VK_CHECK_LT(v, templateNicpVerticesWeights.size());
            if (templateNicpVerticesWeights[v] <= 0.f) keep = false;  // NaN keeps the face
        }
        if (keep) kept.push_back(f);
    }
    transferDeformation(templateAlignedVertices, kept, transformedNicpVertices, model.vertices, model.faces, true,
                        0.001f, 0.01f, params[0], params[1], 0.f, 0.f);
}

void transformModel(const Mesh& headMesh, const std::vector<cv::Point3f>& meshLandmarks,
                    const std::string& templateFolder, const std::vector<cv::Point3f>& modelInitialVertices,
                    Mesh& model, const float params[2]) {
    LOG(INFO) << "Loading resourses...";
    ResourceManager* manager = ResourceManager::getInstance();
    VK_CHECK(manager != nullptr) << "no resource manager is registered";
    std::unique_ptr<Resource> resource = requireResource(joinPath(templateFolder, "template_nicp.ply"));
    std::vector<cv::Point3f> templateNicpVertices;
    Faces templateFaces;
    std::vector<float> templateNicpVerticesWeights;
    plintor::loadModelFromBinPLY(resource->stream(), &templateNicpVertices, nullptr, &templateFaces, nullptr, nullptr,
                                 nullptr, nullptr, &templateNicpVerticesWeights, nullptr, nullptr);
    VK_CHECK(templateNicpVertices.size() == templateNicpVerticesWeights.size());

    std::vector<cv::Point3f> templateLandmarks;
    computeNicpTemplateLandmarks(templateNicpVertices, templateFaces, templateLandmarks);

    std::vector<cv::Point3f> templateAlignedVertices = templateNicpVertices;
    transferDeformation(modelInitialVertices, model.faces, model.vertices, templateAlignedVertices, templateFaces, true,
                        0.001f, 0.01f, params[0], params[1], 0.f, 0.f);

    LOG(INFO) << "Initial alignment...";
    VK_CHECK(meshLandmarks.size() == templateLandmarks.size());
    double scale = 1;
    PoseRT pose;
    estimateScaleAndPose(meshLandmarks, templateLandmarks, scale, pose);
    std::vector<cv::Point3f> alignedLandmarks, alignedHead;
    scaleAndTransformVertices(meshLandmarks, alignedLandmarks, static_cast<float>(scale), pose);
    scaleAndTransformVertices(headMesh.vertices, alignedHead, static_cast<float>(scale), pose);
    LOG(INFO) << "done.";

    LOG(INFO) << "NICP...";
    std::vector<cv::Point3f> transformedNicpVertices;
    fitTemplateByNicp(alignedHead, headMesh.faces, alignedLandmarks, model, templateAlignedVertices,
                      templateNicpVertices, templateFaces, transformedNicpVertices, templateNicpVerticesWeights,
                      templateLandmarks, params);
    LOG(INFO) << "done.";

    std::vector<cv::Point3f> back;
    project3dPoints(model.vertices, pose.inv(), back);
    const float inverseScale = 1.f / static_cast<float>(scale);
    for (auto& p : back) p *= inverseScale;
    model.vertices.swap(back);
}

}  // namespace velkora
