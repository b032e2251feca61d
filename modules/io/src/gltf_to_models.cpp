#include "velkora/io/gltf_to_models.h"

#include <cstring>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/io/gltf_names.h"

namespace velkora {
namespace {

void readAnimations(const GltfReader& reader, const std::vector<std::vector<float>>* blendshapes,
                    std::vector<Animation>& animations) {
    animations.resize(reader.animations.size());
    for (std::size_t i = 0; i < reader.animations.size(); ++i) {
        const GltfAnimation& source = reader.animations[i];
        Animation& animation = animations[i];
        animation.name = source.name;
        // One track per node, animated or not, so a track is found by node index.
        animation.nodesAnimation.resize(reader.nodes.size());
        // Maps an input accessor to its place in animation.timeframes, so channels with the same
        // input share one list of times. Inputs 7, 7 and 9 give two lists and the ids 0, 0 and 1.
        std::map<int, int> timeBases;
        // Each node takes one time base: mixing them inside a node would misalign keys.
        std::map<int, int> nodeInput;
        const std::vector<GltfNode>& nodes = reader.nodes;
        for (const GltfAnimationChannel& ch : source.channels) {
            const GltfAnimationChannel& animationTarget = ch;
            // Compared as unsigned, so a negative node already fails the first check.
            VK_CHECK_LT(animationTarget.node, nodes.size());
            VK_CHECK_GE(animationTarget.node, 0);
            auto base = timeBases.find(ch.input);
            if (base == timeBases.end()) {
                animation.timeframes.push_back(reader.readFloats(ch.input, gltf::kScalar));
                base = timeBases.emplace(ch.input, static_cast<int>(animation.timeframes.size()) - 1).first;
            }
            // emplace keeps an existing entry, so previous holds the input of the node's first
            // channel and the check compares later channels with it.
            const auto previous = nodeInput.emplace(ch.node, ch.input).first;
            VK_CHECK(previous->second == ch.input)
                << "glTF node " << ch.node << " is animated on two time bases in " << source.name;
            NodeAnimation& track = animation.nodesAnimation[static_cast<std::size_t>(ch.node)];
            track.timeframeId = base->second;
            const std::size_t frames = animation.timeframes[static_cast<std::size_t>(track.timeframeId)].size();
            // The number of keys is the divisor below, so it must not be zero.
            VK_CHECK_GT(frames, 0u) << "glTF animation input " << ch.input << " has no keys";

            // A path that is none of the known ones is read as three-component data too, and is
            // then logged without being stored.
            const char* type = ch.path == gltf::kPathWeights ? gltf::kScalar
                               : ch.path == gltf::kPathRotation ? gltf::kVec4
                                                                : gltf::kVec3;
            const std::vector<float> data = reader.readFloats(ch.output, type);
            const GltfAccessor& dataAccessor = reader.accessors[static_cast<std::size_t>(ch.output)];
            // Values per key: the number of blendshapes for weights, and 1 for the other paths.
            // With 10 keys, 30 weights give 3. The next check catches a remainder: 31 weights also
            // give 3, but 10 * 3 is not 31.
            const std::size_t blendshapesCount = static_cast<std::size_t>(dataAccessor.count) / frames;
            // The count is not negative: readFloats has checked it.
            VK_CHECK_EQ(dataAccessor.count,
                        animation.timeframes[animation.nodesAnimation[animationTarget.node].timeframeId].size() *
                            blendshapesCount);
            if (ch.path == gltf::kPathWeights) {
                // Weights are matched to targets by position, so their number must equal that of
                // the loaded blendshapes. Without blendshapes there is nothing to compare with.
                if (blendshapes) VK_CHECK_EQ(blendshapes->size(), blendshapesCount);
                track.blendshapesCoeffs.resize(frames, std::vector<float>(blendshapesCount, 0.f));
                for (std::size_t f = 0; f < frames; ++f) {
                    track.blendshapesCoeffs[f].resize(std::max(track.blendshapesCoeffs[f].size(), blendshapesCount));
                    // The data is flat, key after key. With 3 blendshapes, key 2 and blendshape 1
                    // is value 2 * 3 + 1 = 7.
                    for (std::size_t k = 0; k < blendshapesCount; ++k)
                        track.blendshapesCoeffs[f][k] = data[f * blendshapesCount + k];
                }
            } else if (ch.path == gltf::kPathRotation) {
                VK_CHECK_EQ(blendshapesCount, 1u) << "one rotation per key";
                // Rotations stay flat, four floats per key in the file's order, unlike
                // translations and scales, which get one entry per key.
                track.quaternions = data;
            } else if (ch.path == gltf::kPathTranslation) {
                VK_CHECK_EQ(blendshapesCount, 1u) << "one translation per key";
                track.poses.resize(frames);
                for (std::size_t f = 0; f < frames; ++f)
                    for (int k = 0; k < 3; ++k)
                        track.poses[f].tvec.at<double>(k) = data[3 * f + static_cast<std::size_t>(k)];
            } else if (ch.path == gltf::kPathScale) {
                VK_CHECK_EQ(blendshapesCount, 1u) << "one scale per key";
                track.scales.resize(frames);
                for (std::size_t f = 0; f < frames; ++f)
                    track.scales[f] = {data[3 * f], data[3 * f + 1], data[3 * f + 2]};
            } else {
                LOG(ERROR) << "Unknown animation type: " << ch.path;
            }
        }
    }
}

// glTF stores matrices column by column while cv::Mat is addressed by row and column, hence 4 * c
// + r. The translation, values 12 to 14, ends up in column 3. Any depth other than CV_64F is
// written as float, so callers pass CV_64F or CV_32F.
cv::Mat columnMajor4x4(const float* values, int depth) {
    cv::Mat m(4, 4, depth);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            if (depth == CV_64F)
                m.at<double>(r, c) = values[4 * c + r];
            else
                m.at<float>(r, c) = values[4 * c + r];
        }
    return m;
}

}  // namespace

void gltfToModels(const GltfReader& reader, std::vector<float>* vertices, std::vector<Face>* faces,
                  std::vector<float>* uvs, cv::Mat* texture, std::vector<std::vector<float>>* blendshapes,
                  BonesData* bonesData, std::vector<GltfKeyframes>* keyframes, std::vector<NodeData>* nodesData,
                  std::vector<Animation>* animations) {
    std::vector<float> localVertices;
    std::vector<Face> localFaces;
    BonesData localBones;
    // Positions are read even when the caller does not want them, because their count offsets the
    // indices and checks the other attributes.
    if (!vertices) vertices = &localVertices;
    // Texture coordinates are expanded by face corner, so they need a face list.
    if (!faces && uvs) faces = &localFaces;
    // Keyframes are read against bonesData->nodes, so they need a BonesData.
    if (!bonesData && keyframes) bonesData = &localBones;

    std::vector<float> verticesUv;
    std::size_t totalVertices = 0;
    for (const GltfMesh& m : reader.meshes) {
        // Marks where this mesh's faces begin, so the range check below does not go over those of
        // earlier meshes again.
        const std::size_t firstFace = faces ? faces->size() : 0;
        // The total so far moves the mesh's own indices into the merged numbering: after a first
        // mesh of 100 vertices, index 5 of the second becomes 105.
        if (faces) reader.readIndices(m.indices, *faces, totalVertices);
        VK_CHECK_GE(m.position, 0) << "glTF mesh without POSITION";
        const std::size_t verticesCount = static_cast<std::size_t>(reader.readPositions(m.position, *vertices));
        // Faces are read before positions, so their range can be checked only now that the mesh's
        // vertex count is known.
        if (faces)
            for (std::size_t f = firstFace; f < faces->size(); ++f)
                for (std::size_t v : (*faces)[f])
                    VK_CHECK(v < totalVertices + verticesCount)
                        << "glTF mesh index " << v - totalVertices << " beyond its " << verticesCount << " vertices";
        if (uvs) {
            VK_CHECK_GE(m.texcoord, 0) << "glTF mesh without TEXCOORD_0";
            const std::vector<float> uv = reader.readFloats(m.texcoord, gltf::kVec2);
            const std::size_t uvCount = uv.size() / 2;
            verticesUv.insert(verticesUv.end(), uv.begin(), uv.end());
            // Both lists are indexed by the same vertex number. A short one would shift the
            // coordinates of the meshes after it.
            VK_CHECK_EQ(uvCount, verticesCount);
        }
        if (blendshapes) {
            blendshapes->resize(m.targets.size());
            for (std::size_t j = 0; j < m.targets.size(); ++j) {
                VK_CHECK_GE(m.targets[j], 0) << "glTF morph target without POSITION";
                const std::size_t verticesInBlendshape =
                    static_cast<std::size_t>(reader.readPositions(m.targets[j], (*blendshapes)[j]));
                // A morph target holds one entry for each vertex of its mesh.
                VK_CHECK_EQ(verticesInBlendshape, verticesCount);
            }
        }
        if (m.skin >= 0 && bonesData) {
            reader.readSkinBones(m, *bonesData);
            VK_CHECK(m.joints >= 0 && m.weights >= 0) << "skinned glTF mesh without JOINTS_0 or WEIGHTS_0";
            const std::uint8_t* joints = reader.accessorData(m.joints, gltf::kUnsignedShort, gltf::kVec4);
            const std::uint8_t* weights = reader.accessorData(m.weights, gltf::kFloat, gltf::kVec4);
            VK_CHECK(joints && weights) << "skinned glTF mesh with JOINTS_0 or WEIGHTS_0 of another type";
            VK_CHECK_EQ(static_cast<std::size_t>(reader.accessors[static_cast<std::size_t>(m.joints)].count), verticesCount);
            VK_CHECK_EQ(static_cast<std::size_t>(reader.accessors[static_cast<std::size_t>(m.weights)].count), verticesCount);
            // The stored joint values are slots in this skin's joint list, not node numbers, so
            // this is their upper limit.
            const std::size_t jointCount = reader.skins[static_cast<std::size_t>(m.skin)].joints.size();
            for (std::size_t v = 0; v < verticesCount; ++v) {
                std::vector<BoneLink> links(4);
                // Both arrays are read as tightly packed groups of four. Slot 1 of vertex 3 is
                // element 13, at byte 26 of the joints and byte 52 of the weights. memcpy is used
                // because a byte pointer need not be aligned for the wider types.
                for (std::size_t k = 0; k < 4; ++k) {
                    std::uint16_t joint;
                    std::memcpy(&joint, joints + (4 * v + k) * 2, 2);
                    std::memcpy(&links[k].weight, weights + (4 * v + k) * 4, 4);
                    VK_CHECK_LT(static_cast<std::size_t>(joint), jointCount) << "glTF joint slot of vertex " << v;
                    links[k].joint = joint;
                }
                bonesData->links.push_back(std::move(links));
            }
        }
        // The total grows only after the mesh is done, since the steps above use it as the mesh's
        // offset.
        totalVertices += verticesCount;
    }

    // Turns per-vertex coordinates into one pair per face corner, in face order. A face {4, 2, 7}
    // copies values 8 and 9, then 4 and 5, then 14 and 15. The reserve counts three corners of two
    // values each.
    if (uvs) {
        VK_CHECK_EQ(verticesUv.size(), totalVertices * 2);
        uvs->reserve(uvs->size() + faces->size() * 6);
        for (const Face& face : *faces)
            for (std::size_t v : face) {
                uvs->push_back(verticesUv[2 * v]);
                uvs->push_back(verticesUv[2 * v + 1]);
            }
    }

    if (keyframes)
        for (std::size_t i = 0; i < reader.animations.size(); ++i) {
            GltfKeyframes frames;
            reader.readAnimationKeyframes(static_cast<int>(i), bonesData->nodes, frames);
            keyframes->push_back(std::move(frames));
        }
    if (animations) readAnimations(reader, blendshapes, *animations);

    if (texture) {
        const std::vector<GltfImage>& textures = reader.textures;
        // Asking for a texture makes one mandatory. If there are several, the first is taken.
        VK_CHECK_GE(textures.size(), 1u);
        *texture = textures.front().image;
    }

    if (nodesData) {
        nodesData->resize(reader.nodes.size());
        for (std::size_t i = 0; i < reader.nodes.size(); ++i) {
            const GltfNode& n = reader.nodes[i];
            NodeData& out = (*nodesData)[i];
            out.name = n.name;
            out.children = n.children;
            out.mesh = n.mesh;
            out.skin = n.skin;
            // A node's matrix is applied first; separate rotation and translation properties, when
            // present, then overwrite its parts of the pose.
            if (n.matrix.size() == 16) {
                // The matrix gives no scale: its columns are normalised to a rotation.
                cv::Mat m = columnMajor4x4(n.matrix.data(), CV_64F);
                for (int c = 0; c < 3; ++c) {
                    // The rectangle covers the top three rows of column c and refers to m's own
                    // data, so the division changes m. A column (0, 2, 0) becomes (0, 1, 0); one
                    // of length zero is left alone to avoid dividing by it.
                    const double length = cv::norm(m(cv::Rect(c, 0, 1, 3)));
                    if (length > 0) m(cv::Rect(c, 0, 1, 3)) /= length;
                }
                out.pose.setProjectiveMatrix(m);
            }
            // Without a scale property the node gets 1 on all axes, also when it had a matrix.
            out.scale = n.scale.size() == 3 ? cv::Point3f(n.scale[0], n.scale[1], n.scale[2]) : cv::Point3f(1, 1, 1);
            if (n.rotation.size() == 4) out.pose.setQuaternion(n.rotation[0], n.rotation[1], n.rotation[2], n.rotation[3]);
            if (n.translation.size() == 3)
                for (int k = 0; k < 3; ++k) out.pose.tvec.at<double>(k) = n.translation[static_cast<std::size_t>(k)];
        }
        // Runs after the nodes are filled, because joint flags and inverse bind poses are set on
        // entries of that list.
        for (const GltfMesh& m : reader.meshes) {
            if (m.skin < 0) continue;
            const GltfSkin& skin = reader.skins[static_cast<std::size_t>(m.skin)];
            VK_CHECK_GE(skin.inverseBindMatrices, 0) << "glTF skin without inverse bind matrices";
            const std::vector<float> matrices = reader.readFloats(skin.inverseBindMatrices, gltf::kMat4);
            // Matrix l belongs to joint l and starts at float 16 * l, so two joints need at least
            // 32 floats. Surplus matrices are ignored.
            VK_CHECK_GE(matrices.size(), skin.joints.size() * 16) << "inverse bind matrices of the skin's joints";
            for (std::size_t l = 0; l < skin.joints.size(); ++l) {
                const std::size_t nodeIdx = static_cast<std::size_t>(skin.joints[l]);
                // A node gets its inverse bind pose once; meeting the same joint a second time
                // fails the check. The flags must therefore be clear in a nodesData list the
                // caller passes in.
                VK_CHECK(!(*nodesData)[nodeIdx].isJoint);
                (*nodesData)[nodeIdx].isJoint = true;
                (*nodesData)[nodeIdx].inverseBindPose.setProjectiveMatrix(columnMajor4x4(matrices.data() + 16 * l, CV_32F));
            }
            if (bonesData) bonesData->joints = skin.joints;
        }
    }
}

}  // namespace velkora
