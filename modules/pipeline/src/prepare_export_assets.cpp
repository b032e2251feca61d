/*
 * Prepares the haircuts, outfits and blendshape sets an export request names and stores them in
 * the avatar under their names. Library haircuts and mobile outfits are fitted to the body,
 * checked for arrays that match and finished for export; outfits of other subtypes go through
 * loadOutfit instead. Work on single items runs inside runAssetStep, whose false result drops or
 * skips that item while the rest go on. The head links are found once, at the start, and shared by
 * all haircuts and mobile outfits.
 */
#include "velkora/pipeline/export_preparation.h"

#include <cmath>

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "asset_steps.h"
#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/io/ply_format.h"
#include "velkora/morph/blendshape_transfer.h"
#include "velkora/morph/color_estimation.h"
#include "velkora/morph/haircut_fitting.h"
#include "velkora/morph/skeleton.h"
#include "velkora/pipeline/model_data_handover.h"
#include "velkora/pipeline/outfit_loading.h"
#include "velkora/pipeline/parameter_names.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

// The links given to every haircut and outfit without links of its own: the head
// joint, fully; empty for an unskinned body.
std::vector<BoneLink> headLinkList(const AvatarData& avatarData) {
    if (avatarData.bodyModel.links.empty()) return {};
    const std::vector<std::int32_t>& joints = avatarData.bonesData.joints;
    int countValues = 0;
    std::int32_t headJoint = 0;
    for (std::size_t j = 0; j < joints.size(); ++j) {
        VK_CHECK(joints[j] >= 0 && static_cast<std::size_t>(joints[j]) < avatarData.nodes.size())
            << "joint " << j << " names node " << joints[j];
        const std::string& name = avatarData.nodes[static_cast<std::size_t>(joints[j])].name;
        if (name == "Head" || name == "head") {
            ++countValues;
            // The link holds the position in joints, not the node index: if joints[5] is 9 and
            // node 9 is the head, headJoint is 5.
            headJoint = static_cast<std::int32_t>(j);
        }
    }
    // With no head joint, or with two, there would be no single joint to bind the items to.
    VK_CHECK(countValues == 1);
    // The weights sum to 1; the three fillers name joint 0 with weight 0 and so move nothing.
    return {{headJoint, 1.f}, {0, 0.f}, {0, 0.f}, {0, 0.f}};
}

// Asks the reader for positions alone. Both callers test good() first and call this inside an
// asset step, so a reader that throws ends only that step.
std::vector<cv::Point3f> readPlyVertices(Resource& resource) {
    std::vector<cv::Point3f> vertices;
    plintor::loadModelFromBinPLY(resource.stream(), &vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    return vertices;
}

// The body positions the haircuts were modelled on; empty when the store has none.
std::vector<cv::Point3f> haircutTemplateVertices(const std::string& subtype) {
    ResourceManager& store = *ResourceManager::getInstance();
    namespace names = resource_names::templates;
    auto resource = store.getResource(joinPath(names::kFolder, subtype, names::kHaircuts));
    // A subtype without a haircut file of its own falls back on its full body.
    if (!resource->good()) resource = store.getResource(joinPath(names::kFolder, subtype, names::kFullBody));
    std::vector<cv::Point3f> vertices;
    // The assignment happens only after a complete read, so a failed one leaves vertices empty,
    // which prepareHaircuts handles like a missing template.
    if (resource->good()) runAssetStep("read the haircut template", [&] { vertices = readPlyVertices(*resource); });
    return vertices;
}

// Keeps the order and any duplicates; each refused name is dropped with a warning.
std::vector<std::string> safeNames(const std::vector<std::string>& names, const char* kind) {
    std::vector<std::string> safe;
    for (const std::string& name : names)
        if (acceptParameterName(name, kind)) safe.push_back(name);
    return safe;
}

// Fits all names in one parallel pass; when one of them throws, which ends that pass,
// fits the rest one by one so that only the failing ones are left out.
void fitLibraryItems(const std::vector<cv::Point3f>& sourceVertices, const std::vector<cv::Point3f>& targetVertices,
                     const std::vector<Face>& targetFaces, const std::vector<std::string>& names, const char* kind,
                     std::map<std::string, ModelData>& items) {
    const bool fitted = runAssetStep(std::string("fit the ") + kind + "s together", [&] {
        transformHaircuts(sourceVertices, targetVertices, targetFaces, names, items);
    });
    if (fitted) return;
    for (const std::string& name : names) {
        // Items the broken pass had already stored are not fitted again. They are looked up by
        // keyOfName, because the raw name may be spelt with other slashes than the key.
        if (items.count(keyOfName(name))) continue;
        runAssetStep(std::string("fit the ") + kind + " " + name,
                     [&] { transformHaircuts(sourceVertices, targetVertices, targetFaces, {name}, items); });
    }
}

// A fitted or loaded item whose arrays do not fit each other would be read out of bounds.
bool fitsItsArrays(const ModelData& model) {
    if (model.uvMapping.size() != model.faces.size()) return false;
    for (std::size_t f = 0; f < model.faces.size(); ++f) {
        // Each corner of a face needs its own texture coordinate; a triangle with only two of them
        // fails here.
        if (model.uvMapping[f].size() != model.faces[f].size()) return false;
        for (std::size_t v : model.faces[f])
            if (v >= model.vertices.size()) return false;
    }
    // Links may be missing altogether, as the head links can stand in for them, but a partial list
    // is refused.
    return model.links.empty() || model.links.size() == model.vertices.size();
}

void dropItemsWithoutTexture(std::map<std::string, ModelData>& items, const char* kind) {
    for (auto it = items.begin(); it != items.end();) {
        if (!it->second.texture.empty()) {
            ++it;
            continue;
        }
        LOG(ERROR) << "Cannot prepare the " << kind << " " << it->first << ": it has no texture";
        // The iterator to the removed item is invalid after erase, so the loop goes on from the
        // one it returns.
        it = items.erase(it);
    }
}

// Runs finish on every item; an item whose arrays do not fit or whose finishing throws
// is removed with an ERROR naming it.
template <typename Finish>
void finishItems(std::map<std::string, ModelData>& items, const char* kind, Finish&& finish) {
    dropItemsWithoutTexture(items, kind);
    for (auto it = items.begin(); it != items.end();) {
        const std::string what = std::string("prepare the ") + kind + " " + it->first;
        bool ok = fitsItsArrays(it->second);
        if (!ok) LOG(ERROR) << "Cannot " << what << ": its UVs or links do not match its faces and vertices";
        // The finishing step runs only on arrays that passed the check, as it may index by the
        // faces.
        ok = ok && runAssetStep(what, [&] { finish(it->first, it->second); });
        it = ok ? std::next(it) : items.erase(it);
    }
}

void prepareHaircuts(const ExportParameters& request, AvatarData& avatarData, const std::string& subtype,
                     const std::vector<BoneLink>& headLinks) {
    LOG(INFO) << "Transforming haircuts...";
    ModelData& body = avatarData.bodyModel;
    const std::vector<cv::Point3f> templateVertices = haircutTemplateVertices(subtype);
    // Fitting pairs template and body vertices by index, so the counts must be equal. On a
    // mismatch no library haircut is added, but haircuts already in the avatar are still
    // recoloured and finished below.
    if (!templateVertices.empty() && templateVertices.size() == body.vertices.size())
        fitLibraryItems(templateVertices, body.vertices, body.faces, safeNames(request.haircuts.list, "haircut"),
                        "haircut", avatarData.haircuts);
    else
        LOG(ERROR) << "Wrong resources for haircuts!";

    // An item without its texture would be exported naming an image never written.
    dropItemsWithoutTexture(avatarData.haircuts, "haircut");
    const cv::Scalar& color = request.haircuts.color;
    // NaN in the first channel means that no recolouring was asked for.
    if (!std::isnan(color[0]))
        for (auto it = avatarData.haircuts.begin(); it != avatarData.haircuts.end();) {
            // The generated haircut keeps its own colour and stays in the export.
            if (it->first == resource_names::haircuts::kGenerated) {
                LOG(WARNING) << "recoloring generated haircut not implemented yet!";
                ++it;
                continue;
            }
            ModelData& haircut = it->second;
            const bool recoloured = runAssetStep("recolour the haircut " + it->first, [&] {
                cv::Mat texture;
                // One grey channel cannot hold a colour, so it is widened to three before the
                // shift.
                if (haircut.texture.channels() == 1)
                    cv::cvtColor(haircut.texture, texture, cv::COLOR_GRAY2BGR);
                else
                    texture = haircut.texture.clone();
                // Works on separate pixels: cv::Mat copies share their data, and a shift in place
                // would also recolour every other holder of this texture.
                shiftTextureColor(texture, color);
                haircut.texture = texture;
            });
            // A haircut that could not be recoloured is left out instead of being exported in the
            // wrong colour.
            it = recoloured ? std::next(it) : avatarData.haircuts.erase(it);
        }

    finishItems(avatarData.haircuts, "haircut", [&](const std::string& name, ModelData& haircut) {
        prepareModelForExport(haircut, headLinks, false);
        haircut.textureName = name + ".png";
        // Only a texture with four channels carries alpha; grey and BGR ones count as opaque.
        haircut.transparent = haircut.texture.channels() == 4;
    });
    LOG(INFO) << "done.";
}

void prepareMobileOutfits(const ExportParameters& request, AvatarData& avatarData,
                          const std::vector<BoneLink>& headLinks) {
    LOG(INFO) << "Transforming outfits...";
    ModelData& body = avatarData.bodyModel;
    // The body is posed in place below, so its rest positions are kept here and put back once the
    // outfits are fitted.
    const std::vector<cv::Point3f> restVertices = body.vertices;
    // The library outfits were made on the posed body; they are fitted there and un-posed.
    if (!body.links.empty()) applySkeletonPose(body, avatarData.nodes, false);
    // Source and target are the same posed body, whereas the haircuts start from a separate
    // template.
    fitLibraryItems(body.vertices, body.vertices, body.faces, safeNames(request.outfits.list, "outfit"), "outfit",
                    avatarData.outfits);
    body.vertices = restVertices;
    finishItems(avatarData.outfits, "outfit", [&](const std::string& name, ModelData& outfit) {
        // Must come before prepareModelForExport, which can hand the head links to an outfit
        // without any: only links from the fitting may undo the pose.
        if (!outfit.links.empty()) applySkeletonPose(outfit, avatarData.nodes, true);
        prepareModelForExport(outfit, headLinks, true);
        outfit.textureName = name + ".png";
    });
    LOG(INFO) << "done.";
}

// Transfers one library set to the body. The set's neutral mesh must match the first vertices of
// the body, one to one and in the same order; a missing or unreadable set is logged and skipped.
void createBlendshapeSet(const std::string& name, ModelData& body) {
    const std::string folder = joinPath(resource_names::blendshapes::kFolder, name);
    auto resource = ResourceManager::getInstance()->getResource(joinPath(folder, "vertices.ply"));
    if (!resource->good()) {
        LOG(ERROR) << "Wrong path: " << folder;
        return;
    }
    std::vector<cv::Point3f> neutral;
    if (!runAssetStep("read the blendshapes set " + name, [&] { neutral = readPlyVertices(*resource); })) return;
    const std::size_t blendshapesVerticesCount = neutral.size();
    // The minimum keeps the end iterator inside a body shorter than the neutral mesh, so that the
    // check below reports the mismatch.
    const std::vector<cv::Point3f> transformedBlendshapesVertices(
        body.vertices.begin(), body.vertices.begin() + long(std::min(body.vertices.size(), blendshapesVerticesCount)));
    VK_CHECK(transformedBlendshapesVertices.size() == blendshapesVerticesCount);
    std::vector<Face> faces;
    for (const Face& face : body.faces) {
        bool inside = true;
        // A face stays only when all its corners lie in the covered part: with 5000 covered
        // vertices, the face 4998, 4999, 5000 is dropped.
        for (std::size_t v : face) inside = inside && v < blendshapesVerticesCount;
        if (inside) faces.push_back(face);
    }
    try {
        std::vector<std::string> names;
        std::vector<std::vector<cv::Point3f>> deltas;
        transferBlendshapes(transformedBlendshapesVertices, faces, neutral, folder, names, deltas);
        VK_CHECK_EQ(deltas.size(), names.size());
        BlendshapeSet set;
        for (std::size_t t = 0; t < names.size(); ++t) {
            VK_CHECK_EQ(deltas[t].size(), blendshapesVerticesCount) << names[t];
            // Vertices past the covered part get zero offsets, so each target has one offset per
            // body vertex: 5000 offsets on a body of 20000 gain 15000 zeros.
            deltas[t].resize(body.vertices.size(), cv::Point3f(0, 0, 0));
            set[names[t]] = std::move(deltas[t]);
        }
        // Stored only once every target is checked, so a failure leaves no half-filled set that a
        // later call would skip as computed.
        body.blendshapes[name] = std::move(set);
    } catch (const std::exception&) {
        LOG(ERROR) << "Can't create blendshapes set from folder: " << folder;
    }
}

}  // namespace

void prepareExportAssets(const ExportParameters& request, AvatarData& avatarData) {
    // Runs whatever the request holds, so a skinned body without exactly one head joint fails here
    // even when only blendshapes are wanted.
    const std::vector<BoneLink> headLinks = headLinkList(avatarData);
    const std::string subtype = avatarSubtype(avatarData);

    if (!request.haircuts.list.empty()) prepareHaircuts(request, avatarData, subtype, headLinks);

    if (!request.outfits.list.empty()) {
        if (subtype == "mobile")
            prepareMobileOutfits(request, avatarData, headLinks);
        else
            loadOutfit(request.outfits, joinPath(resource_names::haircuts::kOutfitsFolder, subtype),
                       avatarData.outfits);
    }

    if (!request.blendshapes.list.empty()) {
        LOG(INFO) << "Creating blendshapes...";
        for (const std::string& name : safeNames(request.blendshapes.list, "blendshape set")) {
            // This also covers a name listed twice: the second finds the set the first has stored.
            if (avatarData.bodyModel.blendshapes.count(name)) {
                LOG(INFO) << name << " skipped, because it was already computed";
                continue;
            }
            createBlendshapeSet(name, avatarData.bodyModel);
        }
        LOG(INFO) << "done.";
    }
}

}  // namespace velkora
