/*
 * Swaps a subtype's body for a named custom one: skeleton and nodes come from a glTF pair, vertex
 * positions and optional weights from a PLY file. The data is read into local objects and compared
 * with the current mesh first, and the outputs change at the very end. The custom template must
 * have the same number of vertices, since the mesh keeps its faces.
 */
#include "velkora/pipeline/custom_body_template.h"

#include <map>
#include <memory>

#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"
#include "velkora/io/ply_format.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

std::unique_ptr<Resource> fetchTemplateResource(const std::string& name) {
    std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(name);
    VK_CHECK(resource->good()) << "missing custom template resource " << name;
    return resource;
}

}  // namespace

std::string customBodyTemplateFolder(const std::string& name) {
    // The name becomes part of a path, so an unsuitable one is refused before joining.
    VK_CHECK(isSafeRelativeName(name)) << "custom template \"" << name << "\"";
    return joinPath(resource_names::body_shape_predictor::kBodyShapesFolder, "templates", "quorlith", name);
}

void applyCustomBodyTemplate(const std::string& name, Mesh& alignedTemplateMesh, BonesData& avatarBones,
                             std::vector<NodeData>& avatarNodes) {
    namespace names = resource_names::templates;
    const std::string folder = customBodyTemplateFolder(name);

    // Read into fresh records: the converter fills empty ones, and a failure below must
    // leave the subtype's skeleton in place.
    BonesData bonesData;
    std::vector<NodeData> nodes;
    std::vector<float> verticesFloat;
    {
        std::unique_ptr<Resource> gltf = fetchTemplateResource(joinPath(folder, names::kSkeleton));
        std::unique_ptr<Resource> bin = fetchTemplateResource(joinPath(folder, names::kSkeletonBuffer));
        // The map holds raw pointers to the streams of gltf and bin, so both resources must
        // outlive the reader.
        const std::map<std::string, std::istream*> streams = {{names::kSkeleton, &gltf->stream()},
                                                              {names::kSkeletonBuffer, &bin->stream()}};
        const GltfReader reader(names::kSkeleton, streams);
        gltfToModels(reader, &verticesFloat, nullptr, nullptr, nullptr, nullptr, &bonesData, nullptr, &nodes, nullptr);
    }
    // Three floats per vertex: a mesh of 1000 vertices needs 3000. The glTF positions serve just
    // this check; the ones used come from the PLY file.
    VK_CHECK_EQ(verticesFloat.size(), alignedTemplateMesh.vertices.size() * 3);
    VK_CHECK_EQ(bonesData.links.size(), alignedTemplateMesh.vertices.size());

    std::vector<cv::Point3f> vertices;
    std::vector<float> weights;
    {
        std::unique_ptr<Resource> meshResource = fetchTemplateResource(joinPath(folder, "vertices.ply"));
        plintor::loadModelFromBinPLY(meshResource->stream(), &vertices, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, &weights, nullptr, nullptr);
    }
    VK_CHECK_EQ(vertices.size(), alignedTemplateMesh.vertices.size());
    // A file without weights is accepted, and the mesh then keeps its present ones.
    if (!weights.empty()) VK_CHECK_EQ(weights.size(), alignedTemplateMesh.verticesWeights.size());

    // The checks all lie above, so a failed one leaves mesh, bones and nodes unchanged.
    alignedTemplateMesh.vertices.swap(vertices);
    if (!weights.empty()) alignedTemplateMesh.verticesWeights.swap(weights);
    avatarBones = std::move(bonesData);
    avatarNodes = std::move(nodes);
}

}  // namespace velkora
