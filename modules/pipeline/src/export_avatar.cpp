/*
 * Writes a finished avatar to disk: one scene holding the body with whatever is embedded in it,
 * then separate folders for the blendshape sets, haircuts and outfits that are not embedded.
 * exportAvatar fills one ExportContext and hands it to each exporter in turn, so they share the
 * scale, the body's texture size and the record of places already claimed. The scene is written
 * first, which reserves the folder "avatar" before a set, haircut or outfit can take it. The
 * separate exporters check a name, look the item up, claim its place and only then create a folder
 * and write.
 */
#include "velkora/pipeline/export_avatar.h"

#include <cmath>

#include <glog/logging.h>

#include "checked_writes.h"
#include "texture_placement.h"
#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/fbx/model_file_dispatch.h"
#include "velkora/io/blendshapes_io.h"
#include "velkora/morph/skeleton.h"
#include "velkora/pipeline/export_assets.h"
#include "velkora/pipeline/parameter_names.h"
#include "velkora/pipeline/static_model_save.h"
#include "velkora/pipeline/write_json_file.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

constexpr int kUnitsMeters = 1;
// Passed to saveBlendshapes together with offsets that already carry the model scale, so it is
// measured in output units, not in those of the avatar data.
constexpr float kBlendshapeThreshold = 0.0001f;

// A size with a zero or negative side counts as not given; exportAvatar then falls back to the
// size of the body's own texture.
bool hasArea(cv::Size size) { return size.width > 0 && size.height > 0; }

// The body's scale from the model information; 1 when absent or unusable, so a bad
// value never collapses or mirrors the avatar.
float modelScale(const Json::Value& info) {
    // A missing scale is normal and gives 1 silently; the warning below is kept for a scale that
    // is present but cannot be used.
    if (!info.isObject() || !info.isMember("scale")) return 1.f;
    const Json::Value& value = info["scale"];
    // A value that is not a number becomes NaN, so the single test below rejects it together with
    // infinities, zero and negative scales. The text "2", for example, ends as NaN, is logged and
    // yields 1.
    const float scale = value.isNumeric() ? value.asFloat() : std::nanf("");
    if (std::isfinite(scale) && scale > 0.f) return scale;
    LOG(WARNING) << "Ignoring the model scale " << value.toStyledString();
    return 1.f;
}

// A haircut's texture may stay in the library unless it was recoloured or made for this avatar.
bool haircutMayStayInLibrary(const ExportParameters& request, const std::string& key) {
    // NaN in the first channel is the mark for "no colour requested"; a number there means the
    // haircut is recoloured and needs a texture of its own.
    return request.allow_static_files && std::isnan(request.haircuts.color[0]) &&
           key != resource_names::haircuts::kGenerated;
}

// Who wrote what where: a folder under the output folder, or the file names of an
// asset's textures in the avatar's folder. A second asset that would write into what
// another one wrote (or, for folders, into or around it) is refused with a WARNING
// naming both, so nothing written is silently replaced.
class WrittenPlaces {
public:
    // With nested set, places are folder paths and a parent conflicts with its children; without
    // it they are plain names and only equal ones conflict.
    explicit WrittenPlaces(bool nested) : nested_(nested) {}

    // place: components joined with "/"; owner: e.g. "haircut a/bob".
    bool claim(const std::string& place, const std::string& owner) {
        // The first recorded place that overlaps decides the outcome. If haircut "a" holds the
        // folder "a", an outfit "a/b" is refused because it would be written inside it.
        for (const auto& [taken, by] : claims_) {
            if (!overlaps(taken, place)) continue;
            // Returning true without a new entry lets a name that is listed twice be written again
            // over its own files, with no warning.
            if (taken == place && by == owner) return true;  // the same asset listed again
            LOG(WARNING) << "Skipping the " << owner << ": the " << by << " is already written to \"" << taken
                         << "\"";
            return false;
        }
        // Reached only when nothing overlaps, so accepted claims never conflict with each other
        // and a refused one leaves no trace.
        claims_.emplace_back(place, owner);
        return true;
    }

private:
    bool overlaps(const std::string& a, const std::string& b) const {
        if (a == b) return true;
        if (!nested_) return false;
        const std::string& shorter = a.size() < b.size() ? a : b;
        const std::string& longer = a.size() < b.size() ? b : a;
        // The slash test keeps names that merely begin alike apart. "a" and "a/bob" overlap, since
        // the character after the prefix is '/'; "a/bob" and "a/bobby" do not, since it is 'b'.
        // Different strings of equal length already fail the comparison.
        return longer.compare(0, shorter.size(), shorter) == 0 && longer[shorter.size()] == '/';
    }

    bool nested_;
    // Pairs of place and owner, in the order in which they were accepted.
    std::vector<std::pair<std::string, std::string>> claims_;
};

// What every scene of this export shares.
struct ExportContext {
    // These three are references, so a context must not outlive the arguments of exportAvatar,
    // where it is created.
    const ExportParameters& request;
    const AvatarData& avatar;
    const std::string& outputFolder;
    BonesData bones;           // the avatar's, without per-vertex links: each model carries its own
    cv::Size textureSize;      // the effective size of the body's textures
    float scale = 1.f;
    std::string outfitPrefix;  // library folder of the outfits' static files
    WrittenPlaces folders{true};        // below the output folder
    WrittenPlaces avatarTextures{false};  // names of the embedded assets' textures
};

// The body's textures as the request wants them: resized, written beside the model
// (the copy keeps only the names) or left inside it.
void prepareBodyTextures(const ExportContext& context, const std::string& folder, ModelData& body) {
    // Changes the body passed in, which is the scene's own copy; the avatar data stays as it was.
    const ExportParameters& request = context.request;
    TexturePlacement placement;
    placement.embed = request.embed_textures;
    placement.outputFolder = folder;
    // Only fills the parameter the placement calls require and is dropped on return, so nothing
    // about the body's textures reaches static_files.json.
    Json::Value noStaticFiles;
    placeMainTexture(body, context.textureSize, placement, noStaticFiles);
    placeAdditionalTextures(
        body, "", request.additional_textures, [&](const std::string&) { return context.textureSize; }, placement,
        noStaticFiles);
}

// Builds the combined scene from copies, lets collectExportAssets add to them for each embedded
// haircut and outfit, then saves everything in one go.
void exportAvatarScene(ExportContext& context) {
    const ExportParameters& request = context.request;
    const AvatarData& avatar = context.avatar;
    // The result can be ignored: this exporter runs first, when the record is still empty, so the
    // claim cannot be refused. It exists to keep later exporters out of this folder.
    context.folders.claim("avatar", "avatar");
    const std::string folder = joinPath(context.outputFolder, "avatar");
    createFolder(folder);
    const std::string infoPath = joinPath(folder, "model.json");
    // The information is written as it was received, so a scale that modelScale refused still
    // appears here while the geometry uses 1.
    checkWritten(writeJsonFile(infoPath, avatar.modelInfo), infoPath);

    // Nodes and body are copied because the body's blendshapes and textures are altered below and
    // the asset calls receive both lists for modification.
    std::vector<NodeData> nodes = avatar.nodes;
    std::vector<ModelData> models{avatar.bodyModel};
    {
        // The block ends the life of this reference before models is handed to
        // collectExportAssets; growth of the vector would leave it dangling.
        ModelData& body = models.front();
        // Starts empty, so with embedding off the swap below strips the body of all its
        // blendshapes. With it on, only listed sets that exist survive, and a name listed twice
        // just fills the same entry again.
        std::map<std::string, BlendshapeSet> sets;
        if (request.blendshapes.embed)
            for (const std::string& name : request.blendshapes.list) {
                const auto found = body.blendshapes.find(name);
                if (found == body.blendshapes.end())
                    LOG(WARNING) << "Unknown blendshapes set: " << name;
                else
                    sets[name] = found->second;
            }
        body.blendshapes.swap(sets);
        prepareBodyTextures(context, folder, body);
    }

    // Created as an object so that static_files.json holds {} rather than null when nothing is
    // added to it.
    Json::Value staticFiles(Json::objectValue);
    const HaircutsExportParameters& haircuts = request.haircuts;
    if (haircuts.embed)
        for (const std::string& name : haircuts.list) {
            if (!acceptParameterName(name, "haircut")) continue;
            const std::string key = keyOfName(name);
            // Only a haircut the avatar really has claims its texture name. An unknown name
            // reserves nothing and so cannot block an outfit with the same key.
            if (avatar.haircuts.count(key) && !context.avatarTextures.claim(key, "haircut " + key)) continue;
            collectExportAssets(name, "haircut_" + key, haircuts.additional_textures, haircuts.embed_textures,
                                haircutMayStayInLibrary(request, key), haircuts.texture_size, context.textureSize,
                                avatar.haircuts, nodes, models, staticFiles, folder, resource_names::haircuts::kFolder);
        }
    const OutfitsExportParameters& outfits = request.outfits;
    if (outfits.embed)
        for (const std::string& name : outfits.list) {
            if (!acceptParameterName(name, "outfit")) continue;
            const std::string key = keyOfName(name);
            // Outfits use the same record as haircuts, because the textures of both land in this
            // one folder. If a haircut and an outfit share the key "x", the haircut is kept and
            // the outfit is skipped.
            if (avatar.outfits.count(key) && !context.avatarTextures.claim(key, "outfit " + key)) continue;
            collectExportAssets(name, keyOfName(name), outfits.additional_textures, outfits.embed_textures,
                                request.allow_static_files, outfits.texture_size, context.textureSize, avatar.outfits,
                                nodes, models, staticFiles, folder, context.outfitPrefix);
        }

    // Must follow both loops, since nodes and models are complete only then.
    saveStaticModel(request.format, folder, models, nodes, context.bones, avatar.animations, request.pointclouds,
                    context.scale);
    const std::string staticPath = joinPath(folder, "static_files.json");
    checkWritten(writeJsonFile(staticPath, staticFiles), staticPath);
}

// Writes each listed set to its own folder: a single saveBlendshapes call for the bin format,
// otherwise one mesh file per target. In both cases the targets are first brought into the pose in
// which the body is written.
void exportBlendshapeSets(ExportContext& context) {
    const BlendshapesExportParameters& group = context.request.blendshapes;
    const ModelData& body = context.avatar.bodyModel;
    const std::vector<cv::Point3f>& vertices = body.vertices;
    const bool skinned = !body.links.empty();
    std::vector<cv::Mat> matrices;
    // The body in its written pose. Without links it stays a plain copy of the vertices, so later
    // code need not treat that case apart.
    std::vector<cv::Point3f> posed = vertices;
    if (skinned) {
        matrices = computeSkinningMatrices(context.avatar.nodes);
        skinVertices(matrices, body.links, context.bones.joints, posed);
    }
    // Target positions as written: posed like the body, then scaled.
    auto targetPositions = [&](const std::vector<cv::Point3f>& offsets) {
        // Reads one offset per body vertex, so the caller has to check the length first. The scale
        // is not applied in here; each caller multiplies the result itself.
        std::vector<cv::Point3f> positions(vertices.size());
        // The offset is added before skinning, so it turns with the joints that move its vertex.
        // Added afterwards, it would still point in the unposed direction.
        for (std::size_t v = 0; v < vertices.size(); ++v) positions[v] = vertices[v] + offsets[v];
        if (skinned) skinVertices(matrices, body.links, context.bones.joints, positions);
        return positions;
    };
    // Points without faces are written for ply and obj only; with another format the pointclouds
    // flag has no effect here.
    const bool pointCloud = group.pointclouds && (group.format == MeshFormat::ply || group.format == MeshFormat::obj);
    for (const std::string& name : group.list) {
        if (!acceptParameterName(name, "blendshape set")) continue;
        const auto set = body.blendshapes.find(name);
        if (set == body.blendshapes.end()) {
            LOG(WARNING) << "Unknown blendshapes set: " << name;
            continue;
        }
        // Claimed before the folder is created, so a refused set leaves no empty folder behind.
        if (!context.folders.claim(keyOfName(name), "blendshapes set " + keyOfName(name))) continue;
        const std::string folder = joinPath(context.outputFolder, relativePathOfName(name));
        createFolder(folder);
        if (group.format == MeshFormat::bin) {
            std::vector<std::string> names;
            std::vector<std::vector<cv::Point3f>> targets;
            for (auto it = set->second.begin(); it != set->second.end(); ++it) {
                std::vector<cv::Point3f> offsets = it->second;
                if (skinned) {
                    VK_CHECK(it->second.size() == vertices.size()) << it->first;
                    offsets = targetPositions(it->second);
                    // Subtracting the posed body turns posed positions back into offsets. For a
                    // vertex bound to one joint that turns 90 degrees counterclockwise about z,
                    // the offset (1, 0, 0) becomes (0, 1, 0), and the joint's translation cancels
                    // out.
                    for (std::size_t v = 0; v < offsets.size(); ++v) offsets[v] -= posed[v];
                }
                // Scaling the difference gives the same result as scaling both positions first, so
                // these offsets fit a body saved with the same scale.
                for (cv::Point3f& offset : offsets) offset *= context.scale;
                // Names and targets are filled in step: entry i of one belongs to entry i of the
                // other.
                names.push_back(it->first);
                targets.push_back(std::move(offsets));
            }
            checkWritten(saveBlendshapes(folder, names, targets, kBlendshapeThreshold), folder);
            continue;
        }
        const std::string extension = meshFormatToExtension(group.format);
        for (auto it = set->second.begin(); it != set->second.end(); ++it) {
            VK_CHECK(it->second.size() == vertices.size()) << it->first;
            // The blendshape's name becomes a file name below, so it is checked before a path is
            // built from it.
            VK_CHECK(isValidBlendshapeName(it->first)) << "\"" << it->first << "\"";
            // These files hold complete posed positions, unlike the bin branch, which stores
            // differences from the body.
            std::vector<cv::Point3f> positions = targetPositions(it->second);
            for (cv::Point3f& p : positions) p *= context.scale;
            const std::string path = joinPath(folder, it->first + extension);
            // Leaving out faces and texture coordinates is what turns the mesh into a point cloud;
            // the positions are the same either way.
            checkWritten(saveModel(path, &positions, nullptr, pointCloud ? nullptr : &body.faces,
                                   pointCloud ? nullptr : &body.uvMapping, "", nullptr, nullptr, nullptr, kUnitsMeters,
                                   false),
                         path);
        }
    }
}

// The avatar's scene without the nodes that draw the body, for an asset exported apart:
// kept, they would draw the asset's mesh a second time. Node indices are renumbered in
// the children, the joint list and the animation tracks. A node with children stays,
// drawing nothing.
struct AssetScene {
    std::vector<NodeData> nodes;
    // A copy of the context's bones, so without per-vertex links, and with the joint list
    // rewritten to the new node indices.
    BonesData bones;
    std::vector<Animation> animations;
};

AssetScene assetScene(const ExportContext& context) {
    const std::vector<NodeData>& nodes = context.avatar.nodes;
    // Maps an old node index to its new one; -1 marks a node that was removed.
    std::vector<std::int32_t> newIndex(nodes.size(), -1);
    AssetScene scene;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Only a childless node that draws and is no joint can go without disturbing the hierarchy
        // or the skeleton. With a root 0, a body leaf 1 and a joint 2, the map becomes 0, -1, 1
        // and the root's children {1, 2} become {1}.
        if (nodes[i].mesh >= 0 && nodes[i].children.empty() && !nodes[i].isJoint) continue;
        newIndex[i] = static_cast<std::int32_t>(scene.nodes.size());
        scene.nodes.push_back(nodes[i]);
        // The asset's model list starts empty, so an old mesh or skin index would point at the
        // wrong model or at none.
        scene.nodes.back().mesh = scene.nodes.back().skin = -1;
    }
    // Drops indices that are out of range or belong to removed nodes, and keeps the order of the
    // rest.
    auto renumber = [&](std::vector<std::int32_t>& indices) {
        std::vector<std::int32_t> kept;
        for (std::int32_t index : indices)
            if (index >= 0 && static_cast<std::size_t>(index) < nodes.size() && newIndex[std::size_t(index)] >= 0)
                kept.push_back(newIndex[std::size_t(index)]);
        indices.swap(kept);
    };
    // Runs only after the map is complete, because a child may come later in the list than its
    // parent.
    for (NodeData& node : scene.nodes) renumber(node.children);
    scene.bones = context.bones;
    renumber(scene.bones.joints);
    for (const Animation& animation : context.avatar.animations) {
        Animation copy = animation;
        // Track i belongs to node i, so removing a node means removing its track as well;
        // otherwise all later tracks would drive the wrong nodes. The other fields of the
        // animation are kept by the copy.
        copy.nodesAnimation.clear();
        for (std::size_t i = 0; i < animation.nodesAnimation.size() && i < nodes.size(); ++i)
            if (newIndex[i] >= 0) copy.nodesAnimation.push_back(animation.nodesAnimation[i]);
        scene.animations.push_back(std::move(copy));
    }
    return scene;
}

// One haircut or outfit in a folder of its own, with the avatar's skeleton.
template <typename Group>
void exportAssetApart(const ExportContext& context, const Group& group, const std::string& name,
                      const std::string& nodeName, bool allowStaticFiles,
                      const std::map<std::string, ModelData>& assets, const std::string& staticPrefix) {
    // Relies on its callers to have checked the name, found the asset and claimed the folder.
    // Haircuts and outfits can share this template because their groups use the same field names.
    const std::string folder = joinPath(context.outputFolder, relativePathOfName(name));
    createFolder(folder);
    // Built anew for each asset, since collectExportAssets receives the node list for modification
    // and one asset must not show up in the next one's scene.
    AssetScene scene = assetScene(context);
    std::vector<ModelData> models;
    Json::Value staticFiles(Json::objectValue);
    collectExportAssets(name, nodeName, group.additional_textures, group.embed_textures, allowStaticFiles,
                        group.texture_size, context.textureSize, assets, scene.nodes, models, staticFiles, folder,
                        staticPrefix);
    saveStaticModel(group.format, folder, models, scene.nodes, scene.bones, scene.animations, group.pointclouds,
                    context.scale);
    const std::string staticPath = joinPath(folder, "static_files.json");
    checkWritten(writeJsonFile(staticPath, staticFiles), staticPath);
}

void exportHaircutsApart(ExportContext& context) {
    const HaircutsExportParameters& group = context.request.haircuts;
    for (const std::string& name : group.list) {
        if (!acceptParameterName(name, "haircut")) continue;
        const std::string key = keyOfName(name);
        // Unknown names are turned away before the claim, so they cannot reserve a folder that a
        // later outfit may need.
        if (!context.avatar.haircuts.count(key)) {
            LOG(WARNING) << "Unknown haircut: " << name;
            continue;
        }
        if (!context.folders.claim(key, "haircut " + key)) continue;
        exportAssetApart(context, group, name, "haircut_" + key, haircutMayStayInLibrary(context.request, key),
                         context.avatar.haircuts, resource_names::haircuts::kFolder);
    }
}

void exportOutfitsApart(ExportContext& context) {
    const OutfitsExportParameters& group = context.request.outfits;
    for (const std::string& name : group.list) {
        if (!acceptParameterName(name, "outfit")) continue;
        const std::string key = keyOfName(name);
        if (!context.avatar.outfits.count(key)) {
            LOG(WARNING) << "Unknown outfit: " << name;
            continue;
        }
        // Haircuts were claimed earlier in the same record, so on a shared key the haircut keeps
        // the folder and the outfit is skipped with a warning.
        if (!context.folders.claim(key, "outfit " + key)) continue;
        exportAssetApart(context, group, name, key, context.request.allow_static_files, context.avatar.outfits,
                         context.outfitPrefix);
    }
}

}  // namespace

void exportAvatar(const ExportParameters& request, const AvatarData& avatarData, const std::string& outputFolder) {
    createFolder(outputFolder);

    // The initialisers follow the order of the fields. The empty texture size, the scale 1 and the
    // empty prefix are placeholders that are replaced below, before an exporter sees the context.
    ExportContext context{request, avatarData, outputFolder, avatarData.bonesData, {}, 1.f, {}};
    context.bones.links.clear();
    context.textureSize = hasArea(request.texture_size) ? request.texture_size : avatarData.bodyModel.texture.size();
    context.scale = modelScale(avatarData.modelInfo);
    const std::string subtype = avatarSubtype(avatarData);
    // The mobile subtype takes its outfits from the haircuts folder itself; any other subtype has
    // a folder of its own below the outfits folder.
    context.outfitPrefix = subtype == "mobile" ? std::string(resource_names::haircuts::kFolder)
                                               : joinPath(resource_names::haircuts::kOutfitsFolder, subtype);

    // This order decides who wins a contested folder: scene, blendshape sets, haircuts, outfits. A
    // format that is not a mesh format switches off just its own output.
    if (isMeshFormat(request.format)) exportAvatarScene(context);
    if (!request.blendshapes.embed && isMeshFormat(request.blendshapes.format)) exportBlendshapeSets(context);
    if (!request.haircuts.embed && isMeshFormat(request.haircuts.format)) exportHaircutsApart(context);
    if (!request.outfits.embed && isMeshFormat(request.outfits.format)) exportOutfitsApart(context);
}

}  // namespace velkora
