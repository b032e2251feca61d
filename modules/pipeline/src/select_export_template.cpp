/*
 * Gives the body the faces and texture mapping of a stored template while keeping the body's own
 * vertices. If the template is refused, unreadable or does not fit, an error is logged and the
 * body goes on with the faces it has. Either way the normals are recomputed, and the index lists
 * of the vertex removal and the UV split are joined into one reindexing of the model.
 */
#include "velkora/pipeline/export_preparation.h"

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/core/mesh_normals.h"
#include "velkora/core/resource_names.h"
#include "velkora/io/ply_format.h"
#include "velkora/mesh/mesh_cleanup.h"
#include "velkora/pipeline/model_data_handover.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

// A piece of the template's file name: it may not reach another folder.
bool isFileNamePiece(const std::string& text) {
    return text.find_first_of("/\\") == std::string::npos && text.find("..") == std::string::npos &&
           text.find('\0') == std::string::npos;
}

struct LodTemplate {
    std::vector<cv::Point3f> vertices;
    std::vector<Face> faces;
    std::vector<std::vector<cv::Point2d>> uvMapping;
};

// From the store only: a file on disk must never override the stored template.
LodTemplate readLodTemplate(const std::string& subtype, const std::string& fileName) {
    LodTemplate lodTemplate;
    auto resource = ResourceManager::getInstance()->getResource(
        joinPath(resource_names::templates::kFolder, subtype, resource_names::templates::kLodFolder, fileName));
    if (!resource->good()) return lodTemplate;
    try {
        plintor::loadModelFromBinPLY(resource->stream(), &lodTemplate.vertices, nullptr, &lodTemplate.faces,
                                     &lodTemplate.uvMapping, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    } catch (const CheckFailure&) {
        // An unreadable template is no template: the body keeps its own faces.
        return LodTemplate();
    }
    return lodTemplate;
}

}  // namespace

void selectExportTemplate(const std::string& lod, const std::string& templateName, AvatarData& avatarData) {
    ModelData& body = avatarData.bodyModel;
    const std::string subtype = avatarSubtype(avatarData);
    LodTemplate lodTemplate;
    // With templateName "A" and lod "1" the file is LODA1.ply. A refused piece leaves lodTemplate
    // empty, which the next test rejects.
    if (isFileNamePiece(lod) && isFileNamePiece(templateName))
        lodTemplate = readLodTemplate(subtype, "LOD" + templateName + lod + ".ply");
    // The template's faces will index the body's vertices, so the counts must be equal; the
    // template's own positions are not copied.
    if (!lodTemplate.vertices.empty() && lodTemplate.vertices.size() == body.vertices.size() &&
        lodTemplate.uvMapping.size() == lodTemplate.faces.size()) {
        body.faces = std::move(lodTemplate.faces);
        body.uvMapping = std::move(lodTemplate.uvMapping);
    } else {
        LOG(ERROR) << "Wrong export template: " << templateName << ", " << lod;
    }

    // Done before the split, while faces on both sides of a UV seam still share their vertices.
    computeNormals(body.vertices, body.faces, body.normals);
    std::vector<std::size_t> keptIndices, splitIndices;
    removeUnusedVertices(body.vertices, body.faces, nullptr, &keptIndices);
    splitVerticesByUv(body.vertices, body.faces, body.uvMapping, nullptr, &splitIndices);
    std::vector<std::size_t> originalIndices;
    originalIndices.reserve(splitIndices.size());
    // A split index points into keptIndices, which holds the index before the removal: kept {0, 2,
    // 5} and split {0, 1, 2, 1} give {0, 2, 5, 2}.
    for (std::size_t index : splitIndices) originalIndices.push_back(keptIndices[index]);
    reindexModelByOriginalIndices(body, originalIndices);
}

}  // namespace velkora
