/*
 * Exports skeleton, meshes, skins and animations as one FBX file. The first pass over the nodes
 * creates the skeleton and the bind pose, then animations are attached, and a second pass builds
 * the mesh nodes with textures, blendshapes and skins, which need the finished skeleton. fbxNodes
 * maps a node index to its scene node and is null for a mesh node until the second pass reaches
 * it. Input that breaks the rules fails a check before the file is written.
 */
#include "velkora/fbx/fbx_scene_export.h"

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/fbx/fbx_mesh_export.h"
#include "velkora/fbx/fbx_node_animation.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

cv::Vec3d vec(const cv::Mat& m) { return {m.at<double>(0), m.at<double>(1), m.at<double>(2)}; }

cv::Vec3d eulerDegrees(const PoseRT& pose) { return vec(pose.getEulerAngles(false)); }

// Parent of every node (-1 for none); when several list a node, the last wins.
std::vector<int> parentIndices(const std::vector<NodeData>& nodes) {
    std::vector<int> parents(nodes.size(), -1);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (std::int32_t c : nodes[i].children) {
            VK_CHECK(c >= 0 && std::size_t(c) < nodes.size()) << "child " << c << " of node " << i;
            parents[std::size_t(c)] = int(i);
        }
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (parents[i] < 0) continue;
        // Both passes run in index order, so a parent must exist before its child is added.
        // Parents {-1, 0, 1} pass, while node 0 with parent 2 fails. This also rules out cycles.
        VK_CHECK_LT(std::size_t(parents[i]), i) << "node " << nodes[i].name << " comes before its parent";
        // Mesh nodes are created in the second pass, so a skeleton node below one would find a
        // null parent in the first.
        VK_CHECK_LT(nodes[std::size_t(parents[i])].mesh, 0) << "node " << nodes[i].name << " is a child of a model node";
    }
    return parents;
}

// embedding carries over from model to model: once set, later models take the first branch as
// well, where a texture without pixels is skipped.
void addTextures(fbx::Scene& scene, fbx::MeshGeometry* mesh, const ModelData& model, bool& embedding) {
    if (!model.texture.empty() || embedding) {
        embedding = true;
        // The main texture goes first, so when it has pixels the material is created under its
        // name and the additional ones join that material.
        std::vector<std::pair<std::string, cv::Mat>> textures = {{model.textureName, model.texture}};
        for (const auto& [name, image] : model.additionalTextures)
            if (!image.empty()) textures.emplace_back(name, image);
        for (const auto& [name, image] : textures) {
            if (image.empty()) {
                LOG(WARNING) << "Empty embed texture : " << name;
                continue;
            }
            // Importers may unpack embedded media under this name beside the file.
            VK_CHECK(isSafeRelativeName(name)) << "texture name " << name;
            createFbxPhongMaterial(name, name, name, scene, mesh, encodeFbxTexture(name, image));
        }
    } else if (!model.textureName.empty()) {
        VK_CHECK(isSafeRelativeName(model.textureName)) << "texture name " << model.textureName;
        createFbxPhongMaterial(model.textureName, model.textureName, model.textureName, scene, mesh);
    }
}

void addBlendshapeSets(fbx::Scene& scene, fbx::MeshGeometry* geometry, const Mesh& mesh, const ModelData& model) {
    for (const auto& [setName, targets] : model.blendshapes) {
        // A copy, turned from offsets into the absolute points that the scene's shapes hold: base
        // (1, 0, 0) with offset (0, 2, 0) gives (1, 2, 0). The scene writer subtracts the base
        // again.
        FbxBlendshapeTargets absolute = targets;
        for (auto it = absolute.begin(); it != absolute.end(); ++it) {
            VK_CHECK_EQ(it->second.size(), mesh.vertices.size()) << "target " << it->first << " of " << setName;
            for (std::size_t i = 0; i < it->second.size(); ++i) it->second[i] += mesh.vertices[i];
        }
        addFbxBlendshapes(scene, absolute, true, geometry, setName);
    }
}

void addSkin(fbx::Scene& scene, fbx::MeshGeometry* geometry, const ModelData& model,
             const std::vector<NodeData>& nodes, const std::vector<fbx::Node*>& fbxNodes,
             const std::vector<std::int32_t>& joints) {
    VK_CHECK_EQ(model.vertices.size(), model.links.size());
    // Turns links per vertex into lists per joint, as clusters need them. If vertex 5 is tied to
    // slots 0 and 2, then 5 is appended to indexes[0] and indexes[2], with its weights at the same
    // positions.
    std::vector<std::vector<std::int32_t>> indexes(joints.size());
    std::vector<std::vector<double>> weights(joints.size());
    for (std::size_t v = 0; v < model.links.size(); ++v) {
        for (const BoneLink& link : model.links[v]) {
            // The negated form also skips a NaN weight, along with zero and negative ones. The
            // joint of a skipped link is not checked.
            if (!(link.weight > 0)) continue;
            VK_CHECK(link.joint >= 0 && std::size_t(link.joint) < joints.size())
                << "joint " << link.joint << " of vertex " << v << ", " << joints.size() << " joints";
            indexes[std::size_t(link.joint)].push_back(std::int32_t(v));
            weights[std::size_t(link.joint)].push_back(link.weight);
        }
    }
    fbx::Skin* skin = scene.createSkin("");
    for (std::size_t j = 0; j < joints.size(); ++j) {
        VK_CHECK_GE(joints[j], 0) << "joint slot " << j;
        // A link names a slot in joints, and the slot holds a node index: with joints {4, 7}, slot
        // 1 means node 7.
        const std::size_t nodeIndex = std::size_t(joints[j]);
        VK_CHECK_LT(nodeIndex, nodes.size());
        VK_CHECK(nodes[nodeIndex].mesh < 0 && fbxNodes[nodeIndex]) << "joint " << nodes[nodeIndex].name
                                                                   << " is not a skeleton node";
        // A joint that moves no vertex gets a cluster too, with empty lists.
        fbx::Cluster* cluster = scene.createCluster("");
        cluster->link = fbxNodes[nodeIndex];
        cluster->indexes = std::move(indexes[j]);
        cluster->weights = std::move(weights[j]);
        // Taken from the chain of node transforms up to the root, so each limb must have its rest
        // transform and parent by now; the first pass sees to that.
        cluster->transformLink = cluster->link->globalTransform();
        skin->clusters.push_back(cluster);
    }
    geometry->skins.push_back(skin);
}

}  // namespace

void exportSceneToFbx(const std::string& path, const std::vector<ModelData>& models,
                      const std::vector<NodeData>& nodes, const BonesData& bonesData,
                      const std::vector<Animation>& animations) {
    std::lock_guard<std::recursive_mutex> lock(fbxExportMutex());
    fbx::Scene scene("Scene");
    scene.unitScaleFactor = 100.0;  // metres

    const std::vector<int> parents = parentIndices(nodes);
    // The first node's name decides for the whole skeleton: "RootJoint" keeps rotations, "root"
    // does not. The bind pose follows the same flag, so both agree.
    const bool exportRotations = !nodes.empty() && nodes.front().name.compare(0, 4, "Root") == 0;
    if (!exportRotations) LOG(INFO) << "Skipped exporting nodes rotations!";

    fbx::BindPose* bindPose = scene.createBindPose("pose");
    std::vector<fbx::Node*> fbxNodes(nodes.size(), nullptr);
    // The reference stays usable in both passes because fbxNodes has its full size from the start
    // and only its entries change.
    auto parentOf = [&](std::size_t i) { return parents[i] < 0 ? scene.rootNode() : fbxNodes[std::size_t(parents[i])]; };

    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const NodeData& node = nodes[i];
        if (node.mesh >= 0) continue;
        fbx::Node* limb = scene.createNode(node.name);
        limb->attribute = fbx::NodeAttribute::limbNode;
        limb->setTranslation(vec(node.pose.tvec));
        if (exportRotations) limb->setRotation(eulerDegrees(node.pose));
        parentOf(i)->addChild(limb);
        fbxNodes[i] = limb;
        if (node.isJoint) {
            // The model stores the inverse bind pose, the file wants the bind pose itself; it is
            // rebuilt below with a scale of 1.
            const PoseRT bind = node.inverseBindPose.inv();
            const cv::Vec3d angles = exportRotations ? eulerDegrees(bind) : cv::Vec3d();
            bindPose->entries.emplace_back(limb, fbx::composeTransform(vec(bind.tvec), angles, {1, 1, 1}));
        }
    }
    // The writer goes through added poses only, so an empty one leaves no record.
    if (!bindPose->entries.empty()) scene.addPose(bindPose);

    // Runs between the passes: entries of mesh nodes are still null, so their tracks are checked
    // but not keyed.
    addFbxNodeAnimations(scene, fbxNodes, animations);

    bool embedding = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const NodeData& node = nodes[i];
        if (node.mesh < 0) continue;
        const std::size_t modelIndex = std::size_t(node.mesh);
        VK_CHECK_LT(modelIndex, models.size());
        const ModelData& model = models[modelIndex];
        Mesh mesh;
        mesh.vertices = model.vertices;
        mesh.normals = model.normals;
        mesh.faces = model.faces;
        mesh.parametrization.uvMapping = model.uvMapping;
        mesh.parametrization.texture = model.texture;
        fbx::Node* meshNode = createFbxMeshNode(mesh, node.name, node.name, node.name, true, scene);
        fbx::MeshGeometry* geometry = meshNode->mesh;
        addTextures(scene, geometry, model, embedding);
        addBlendshapeSets(scene, geometry, mesh, model);
        if (!model.links.empty()) addSkin(scene, geometry, model, nodes, fbxNodes, bonesData.joints);
        // May follow addSkin, since clusters use only the limbs' transforms. The mesh's own global
        // transform is computed when the records are written, with its parent in place.
        parentOf(i)->addChild(meshNode);
        fbxNodes[i] = meshNode;
    }

    // Any model in the loop may have turned embedding on, so it is read only now.
    const bool saveSceneStatus = saveFbxScene(scene, path, true, embedding);
    VK_CHECK(saveSceneStatus);
}

}  // namespace velkora
