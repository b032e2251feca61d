/*
 * Writes joints, the node tree and per-vertex bone links into the document's JSON and binary
 * buffer. The three parts are independent, and an empty one is skipped, so a caller can add one
 * shared skin and the links of several meshes in separate calls. Index and range checks on the
 * input come before the first write. Numeric data goes through the same path each time: block into
 * the buffer, accessor onto the block, accessor index into the JSON.
 */
#include <cmath>
#include <limits>

#include "velkora/core/check.h"
#include "velkora/io/gltf_document.h"
#include "velkora/io/gltf_names.h"

namespace velkora {

void GltfDocument::addSkin(int meshIndex, const std::vector<NodeData>& nodes, const BonesData& bonesData) {
    const std::size_t nodeCount = nodes.size();
    for (std::size_t i = 0; i < nodeCount; ++i)
        for (std::int32_t child : nodes[i].children)
            VK_CHECK(child >= 0 && static_cast<std::size_t>(child) < nodeCount)
                << "node " << i << " has child " << child << " outside the " << nodeCount << " nodes";
    for (std::int32_t j : bonesData.joints) {
        VK_CHECK(j >= 0 && static_cast<std::size_t>(j) < nodeCount)
            << "joint " << j << " outside the " << nodeCount << " nodes";
        const std::size_t nodeIndex = static_cast<std::size_t>(j);
        VK_CHECK(nodes[nodeIndex].isJoint);
    }
    const bool hasLinks = !bonesData.links.empty();
    if (hasLinks) {
        // Links are matched to vertices by position, so there must be one entry per vertex of the
        // mesh.
        VK_CHECK_EQ(bonesData.links.size(), static_cast<std::size_t>(meshVertexCount(meshIndex)));
        for (std::size_t i = 0; i < bonesData.links.size(); ++i) {
            // The attributes are written as four-component vectors, so a vertex with fewer
            // influences must be padded to four links.
            VK_CHECK(bonesData.links[i].size() == 4);
            for (const BoneLink& link : bonesData.links[i]) {
                // A joint that does not fit 16 bits would be written as another joint.
                VK_CHECK(link.joint >= 0 && link.joint <= std::numeric_limits<std::uint16_t>::max())
                    << "vertex " << i << " links joint " << link.joint << ", which does not fit 16 bits";
                // With an empty joint list the slot cannot be checked against a skin here; the
                // caller has to have done it.
                VK_CHECK(bonesData.joints.empty() || static_cast<std::size_t>(link.joint) < bonesData.joints.size())
                    << "vertex " << i << " links joint " << link.joint << " of " << bonesData.joints.size();
            }
        }
    }

    if (!bonesData.joints.empty()) {
        std::vector<float> matrices;
        matrices.reserve(bonesData.joints.size() * 16);
        Json::Value skin;
        for (std::int32_t j : bonesData.joints) {
            // Transposed so the stored order is column-major.
            const cv::Mat m = nodes[static_cast<std::size_t>(j)].inverseBindPose.getProjectiveMatrix(CV_32F).t();
            // The insert below reads 16 consecutive floats from one pointer, which needs a matrix
            // without gaps between its rows.
            const cv::Mat c = m.isContinuous() ? m : m.clone();
            matrices.insert(matrices.end(), c.ptr<float>(), c.ptr<float>() + 16);
            skin[gltf::kJoints].append(j);
        }
        // A joint takes 16 floats of 4 bytes, so three joints add 192 bytes. Matrix order follows
        // the joint list, which is how a matrix finds its joint.
        const int view = appendBlock(binaryBuffer, bufferIndices[0], matrices.data(), matrices.size() * 4, 0, nullptr);
        skin[gltf::kInverseBindMatrices] = appendValue(
            json[gltf::kAccessors],
            makeAccessor(view, 0, gltf::kFloat, bonesData.joints.size(), gltf::kMat4, nullptr, nullptr));
        appendValue(json[gltf::kSkins], skin);
    }

    if (!nodes.empty()) {
        // The node list and the scene's roots are rebuilt from nothing, so calling again with the
        // same nodes replaces them instead of doubling them. Skins are not reset: a call with
        // joints adds another.
        json[gltf::kNodes] = Json::Value();
        json["scenes"][0][gltf::kNodes] = Json::Value();
        // Inverts the child lists to find the roots, which keep -1. If node 0 has children 1 and
        // 2, parent becomes {-1, 0, 0} and the scene lists node 0 alone.
        std::vector<int> parent(nodeCount, -1);
        for (std::size_t i = 0; i < nodeCount; ++i)
            for (std::int32_t child : nodes[i].children) parent[static_cast<std::size_t>(child)] = static_cast<int>(i);
        for (std::size_t i = 0; i < nodeCount; ++i) {
            const NodeData& n = nodes[i];
            Json::Value node(Json::objectValue);
            if (!n.name.empty()) node[gltf::kName] = n.name;
            if (n.mesh >= 0) node[gltf::kMesh] = n.mesh;
            if (n.skin >= 0) node[gltf::kSkin] = n.skin;
            for (std::int32_t child : n.children) node[gltf::kChildren].append(child);
            // Rotation, translation and scale are left out when they are within epsilon of glTF's
            // defaults, which a reader assumes for a missing property.
            if (cv::norm(n.pose.rvec) > epsilon) {
                const cv::Mat q = n.pose.getQuaternion();
                VK_CHECK(q.total() == 4);
                VK_CHECK(q.type() == CV_64FC1);
                // The round trip through float cuts the value to single precision before it is
                // stored as a JSON number.
                for (int k = 0; k < 4; ++k)
                    node[gltf::kRotation].append(static_cast<double>(static_cast<float>(q.at<double>(k))));
            }
            if (cv::norm(n.pose.tvec) > epsilon)
                for (int k = 0; k < 3; ++k)
                    node[gltf::kTranslation].append(static_cast<double>(static_cast<float>(n.pose.tvec.at<double>(k))));
            const cv::Point3f d = n.scale - cv::Point3f(1.f, 1.f, 1.f);
            if (std::sqrt(d.dot(d)) > epsilon)
                for (float s : {n.scale.x, n.scale.y, n.scale.z}) node[gltf::kScale].append(static_cast<double>(s));
            // Nodes are appended in input order to an empty list, so index equals i. The child and
            // joint numbers written elsewhere rely on that.
            const int index = appendValue(json[gltf::kNodes], node);
            if (parent[i] < 0) json["scenes"][0][gltf::kNodes].append(index);
        }
    }

    if (hasLinks) {
        const std::size_t n = bonesData.links.size();
        std::vector<std::uint16_t> joints;
        std::vector<float> weights;
        joints.reserve(n * 4);
        weights.reserve(n * 4);
        for (const auto& links : bonesData.links)
            for (const BoneLink& link : links) {
                joints.push_back(static_cast<std::uint16_t>(link.joint));
                weights.push_back(link.weight);
            }
        Json::Value& attributes = json[gltf::kMeshes][meshIndex][gltf::kPrimitives][0][gltf::kAttributes];
        const int jointsView = appendBlock(binaryBuffer, bufferIndices[0], joints.data(), joints.size() * 2, 0, nullptr);
        // Four 16-bit slots make 8 bytes per vertex, and four float weights make 16. The importer,
        // gltfToModels, asks for just these component types, so a change here needs the same
        // change there.
        attributes[gltf::kJoints0] = appendValue(
            json[gltf::kAccessors], makeAccessor(jointsView, 0, gltf::kUnsignedShort, n, gltf::kVec4, nullptr, nullptr));
        const int weightsView = appendBlock(binaryBuffer, bufferIndices[0], weights.data(), weights.size() * 4, 0, nullptr);
        attributes[gltf::kWeights0] = appendValue(
            json[gltf::kAccessors], makeAccessor(weightsView, 0, gltf::kFloat, n, gltf::kVec4, nullptr, nullptr));
    }
}

}  // namespace velkora
