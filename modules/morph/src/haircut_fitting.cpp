/*
 * Fits library haircuts to one head and collects them, with their textures, in a shared map. The
 * constructor runs first and serially: it fetches the mesh and optional reference body of each
 * usable name, and prepares template matching data only if some haircut lacks such a body. The
 * parallel loop then hands index ranges to fitOne, which parses a haircut, deforms it by one of
 * two routes and inserts the finished model under its slashed name. The map is the output the
 * workers share, so they touch it only while holding mapMutex_.
 */
#include "velkora/morph/haircut_fitting.h"

#include <glog/logging.h>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/core/resource_names.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"
#include "velkora/io/ply_format.h"
#include "velkora/morph/regularization.h"
#include "velkora/morph/similarity_alignment.h"
#include "velkora/resources/decode_image_resource.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora {

using namespace morph_internal;

namespace {

std::unique_ptr<Resource> fetch(const std::string& folder, const char* file) {
    return resources().getResource(joinPath(folder, file));
}

// Slots of skipped names stay null, so null has to count as absent here, just like a resource that
// did not open.
bool present(const std::unique_ptr<Resource>& r) { return r && r->good(); }

// The haircut built from the photo: fitted by the run itself, never through the library.
bool isGenerated(const std::string& name) {
    // Only the last path component is compared, split at either kind of slash, so the folder in
    // front of the name does not matter.
    return getLastPathComponent(name, "\\/") == resource_names::haircuts::kGenerated;
}

}  // namespace

// Does the shared work before a worker starts; from then on scale_, pose_, transforms_ and the
// finder are only read, which is why they need no lock.
TransformHairBody::TransformHairBody(const std::vector<cv::Point3f>& templateVertices,
                                     const std::vector<cv::Point3f>& headVertices, const Faces& headFaces,
                                     const std::vector<std::string>& haircutNames, HaircutsMap& haircuts)
    : headVertices_(headVertices), headFaces_(headFaces), names_(haircutNames), haircuts_(haircuts) {
    headVerticesCount_ = headVertices.size();
    const size_t n = haircutNames.size();
    // These vectors run parallel to the names: slot i belongs to name i, and a skipped name leaves
    // null pointers in its slots.
    meshPly_.resize(n);
    meshGltf_.resize(n);
    bufferBin_.resize(n);
    verticesPly_.resize(n);
    bool matchedByTemplate = false;
    for (size_t i = 0; i < n; ++i) {
        // Names come from the export parameters: never joined when they could leave the library.
        if (!isSafeRelativeName(haircutNames[i])) continue;
        if (isGenerated(haircutNames[i])) continue;
        const std::string folder = joinPath("haircuts", haircutNames[i]);
        meshPly_[i] = fetch(folder, "mesh.ply");
        // The glTF pair is looked up only as a fallback, so a haircut that has both formats is
        // read from its PLY.
        if (!meshPly_[i]->good()) {
            meshGltf_[i] = fetch(folder, "mesh.gltf");
            bufferBin_[i] = fetch(folder, "buffer.bin");
        }
        verticesPly_[i] = fetch(folder, "vertices.ply");
        const bool mesh = present(meshPly_[i]) || (present(meshGltf_[i]) && present(bufferBin_[i]));
        // A haircut without a usable mesh does not count, because fitOne rejects it before it
        // would need the template data. For example, mesh.ply together with vertices.ply leaves
        // the flag as it was, while mesh.ply alone sets it.
        matchedByTemplate = matchedByTemplate || (mesh && !present(verticesPly_[i]));
    }
    // The template's matches and affine field serve only haircuts without a reference body
    // of their own; the field of a whole body is most of a second.
    if (!matchedByTemplate) return;
    // The finder keeps the address of the caller's vertices, so the template has to stay alive and
    // unchanged until the last fitOne call.
    templateFinder_.vertices = &templateVertices;
    templateFinder_.faces = &noFaces_;
    templateFinder_.buildClosestPointFinder();

    double scale = 1;
    // This similarity takes the template onto the head. fitOne applies the same scale_ and pose_
    // to hair that has no reference body.
    estimateScaleAndPose(templateVertices, headVertices, scale, pose_);
    scale_ = static_cast<float>(scale);
    std::vector<cv::Point3f> aligned;
    scaleAndTransformVertices(templateVertices, aligned, scale_, pose_);
    cv::Mat field;
    // The field is computed from the already aligned template, so it covers only what the
    // similarity leaves over. Hair must therefore be aligned before these transforms are applied
    // to it.
    computeVertexAffineTransforms(aligned, headFaces, headVertices, field, 1e-3f, 1e-4f, -2);
    transforms_ = field.reshape(1, static_cast<int>(headVertices.size()));  // 12 floats per vertex
}

void TransformHairBody::operator()(const cv::Range& range) const {
    for (int t = range.start; t < range.end; ++t) fitOne(static_cast<size_t>(t));
}

// Reads the streams of slot t and works on locals until the final insert, so calls for different
// indices meet only at the map.
void TransformHairBody::fitOne(size_t t) const {
    const std::string& fullName = names_[t];
    if (isGenerated(fullName)) return;
    const std::string shortName = getLastPathComponent(fullName, "\\/");
    // Kept under the whole name: "a/bob" and "b/bob" are two haircuts.
    const std::string key = slashedName(fullName);
    {
        // The lock covers just the lookup, so loading and deforming can run in parallel. Two equal
        // names may both pass this test; the emplace at the end then keeps the first entry and
        // drops the second.
        std::lock_guard<std::mutex> lock(mapMutex_);
        if (haircuts_.count(key)) {
            LOG(WARNING) << key << " already computed, skip it";
            return;
        }
    }
    // A glTF mesh without its buffer is as unusable as no mesh at all.
    if (!present(meshPly_[t]) && !(present(meshGltf_[t]) && present(bufferBin_[t]))) {
        // Names the constructor judged unsafe end up here too, since their slots are null.
        LOG(ERROR) << "Wrong resource: " << fullName;
        return;
    }

    std::vector<cv::Point3f> vertices;
    Faces faces;
    std::vector<std::vector<cv::Point2d>> uv;
    std::vector<float> weights;
    std::vector<std::vector<BoneLink>> links;
    if (present(meshPly_[t])) {
        plintor::loadModelFromBinPLY(meshPly_[t]->stream(), &vertices, nullptr, &faces, &uv, nullptr, nullptr, nullptr,
                                     &weights, nullptr, nullptr);
    } else {
        const std::map<std::string, std::istream*> streams = {{"mesh.gltf", &meshGltf_[t]->stream()},
                                                              {"buffer.bin", &bufferBin_[t]->stream()}};
        const GltfReader reader("mesh.gltf", streams);
        std::vector<float> verticesFloat, uvFloat;
        BonesData bones;
        std::vector<NodeData> nodes;
        gltfToModels(reader, &verticesFloat, &faces, &uvFloat, nullptr, nullptr, &bones, nullptr, &nodes, nullptr);
        const size_t verticesCount = verticesFloat.size() / 3;
        VK_CHECK(verticesFloat.size() == 3 * verticesCount);
        for (size_t v = 0; v < verticesCount; ++v)
            vertices.emplace_back(verticesFloat[3 * v], verticesFloat[3 * v + 1], verticesFloat[3 * v + 2]);
        // The coordinates are two floats per face corner in face order, so k runs on across faces.
        // With two triangles the first takes floats 0 to 5 and the second 6 to 11. If the floats
        // run out, the remaining faces get short or empty corner lists.
        size_t k = 0;
        for (const auto& f : faces) {
            std::vector<cv::Point2d> corners;
            for (size_t c = 0; c < f.size() && k + 1 < uvFloat.size(); ++c, k += 2)
                corners.emplace_back(uvFloat[k], uvFloat[k + 1]);
            uv.push_back(std::move(corners));
        }
        links = std::move(bones.links);
    }
    // The glTF route fills no weights, and a PLY may bring none or the wrong number; all vertices
    // then get 1. Only the template route below reads them.
    if (weights.size() != vertices.size()) weights.assign(vertices.size(), 1.f);

    try {
        if (present(verticesPly_[t])) {
            std::vector<cv::Point3f> templateVertices;
            plintor::loadModelFromBinPLY(verticesPly_[t]->stream(), &templateVertices, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            const std::vector<cv::Point3f>& transformedHeadVertices = headVertices_;
            // The reference body must match the head vertex for vertex, because headFaces_ is used
            // to index both.
            VK_CHECK_EQ(templateVertices.size(), transformedHeadVertices.size());
            transferDeformationByLocalFrames(templateVertices, headFaces_, headVertices_, vertices, 0.005f);
        } else {
            Neighborhoods neighborhoods;
            // Neighbourhoods and nearest vertices are taken while the hair is still in template
            // space, where the finder's points lie. Aligning the hair first would match it against
            // a template in another place and size.
            computeNeighborhoods(vertices, faces, neighborhoods, 0.005f);
            std::vector<size_t> matchesIndices(vertices.size());
            const size_t headVerticesCount = headVerticesCount_;  // named as the check reports it
            for (size_t vertexIndex = 0; vertexIndex < vertices.size(); ++vertexIndex) {
                // The matched template index later selects a row of transforms_, which has one row
                // per head vertex; hence the bound below.
                matchesIndices[vertexIndex] = templateFinder_.findNearestVertex(vertices[vertexIndex]);
                VK_CHECK_LT(matchesIndices[vertexIndex], headVerticesCount);
            }
            scaleAndTransformVertices(vertices, scale_, pose_);
            deformByMatches(transforms_, vertices, neighborhoods, matchesIndices, weights);
        }

        const std::string folder = joinPath("haircuts", fullName);
        std::map<std::string, cv::Mat> maps;
        // The maps are optional. For each one the .jpg is tried first and the .png only if that is
        // absent, so at most one of the two is stored, under a name such as "bob_normal_map.png"
        // for the key "bob".
        for (const char* map : {"metallic_map", "roughness_map", "normal_map", "body_visibility_mask"})
            for (const char* ext : {".jpg", ".png"}) {
                auto r = resources().getResource(joinPath(folder, std::string(map) + ext));
                if (!r->good()) continue;
                maps[key + "_" + map + ext] = decodeImageResource(*r);
                break;
            }
        // Built locally and inserted only when complete: a failed haircut leaves no entry.
        ModelData model;
        model.additionalTextures = std::move(maps);
        model.vertices = std::move(vertices);
        model.faces = std::move(faces);
        model.uvMapping = std::move(uv);
        model.links = std::move(links);
        // Only the last name component is searched, so a folder called "outfit" has no effect. A
        // key "a/bob" gives "haircuts/a/bob.png", while "a/outfit1" gives "a/outfit1.png".
        model.textureName = shortName.find("outfit") != std::string::npos ? key + ".png"
                                                                          : joinPath("haircuts", key + ".png");
        const std::string textureName = joinPath(folder, "texture.png");
        auto textureRes = resources().getResource(textureName);
        // Unlike the maps above, the main texture is required.
        VK_CHECK(textureRes->good()) << textureName;
        model.texture = decodeImageResource(*textureRes);
        std::lock_guard<std::mutex> lock(mapMutex_);
        haircuts_.emplace(key, std::move(model));
    } catch (const std::exception&) {
        // The exception ends here, so the loop over the range goes on with the next haircut.
        LOG(ERROR) << "Unsuspected error! Haircut: " << fullName << ", ";
    }
}

void transformHaircuts(const std::vector<cv::Point3f>& templateVertices, const std::vector<cv::Point3f>& headVertices,
                       const Faces& headFaces, const std::vector<std::string>& haircutNames, HaircutsMap& haircuts) {
    // The body is fully built before the loop starts, and it outlives the loop because parallelFor
    // is given a reference to this local.
    const TransformHairBody body(templateVertices, headVertices, headFaces, haircutNames, haircuts);
    parallelFor(cv::Range(0, static_cast<int>(haircutNames.size())), body);
}

}  // namespace velkora
