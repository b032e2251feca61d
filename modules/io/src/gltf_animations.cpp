/*
 * Turns animation clips into glTF samplers and channels, with key times and values stored as float
 * blocks in one of the document's two buffers. addAnimations goes over the clips twice: the first
 * pass checks sizes, types and time base numbers, and the second writes bytes, accessors and JSON
 * relying on those checks. Both passes use the same test of movement, so a track the checks skip
 * is skipped by the writer too. A track drives the node at its own position in the list, so the
 * nodes must be in the document before the call.
 */
#include <algorithm>
#include <cmath>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/io/gltf_document.h"
#include "velkora/io/gltf_names.h"

namespace velkora {
namespace {

// Tells which parts of a track differ from rest. quaternion comes from the flat quaternion list,
// rotation from the rotation vectors of the poses.
struct TrackContent {
    bool rotation = false, translation = false, scale = false, quaternion = false;
};

// One frame further than e from rest marks that part for the whole track. Rest is a zero rotation
// vector, a zero translation, scale (1, 1, 1) and quaternion (0, 0, 0, 1).
TrackContent trackContent(const NodeAnimation& track, double e) {
    TrackContent c;
    for (const PoseRT& pose : track.poses) {
        c.rotation = c.rotation || cv::norm(pose.rvec) > e;
        c.translation = c.translation || cv::norm(pose.tvec) > e;
    }
    for (const cv::Point3f& s : track.scales) {
        const cv::Point3f d = s - cv::Point3f(1.f, 1.f, 1.f);
        c.scale = c.scale || std::sqrt(d.dot(d)) > e;
    }
    for (std::size_t i = 0; i < track.quaternions.size(); ++i) {
        // The list is flat with the real part last: entries 3, 7, 11 and so on rest at 1, the
        // others at 0.
        const float rest = i % 4 == 3 ? 1.f : 0.f;
        c.quaternion = c.quaternion || std::fabs(track.quaternions[i] - rest) > e;
    }
    return c;
}

bool moves(const NodeAnimation& track, double e) {
    const TrackContent c = trackContent(track, e);
    // Coefficient rows count as movement by being present, even if their values are all zero.
    return c.quaternion || c.rotation || c.translation || c.scale || !track.blendshapesCoeffs.empty();
}

}  // namespace

void GltfDocument::addAnimations(const std::vector<Animation>& animations, bool binary) {
    // Buffer and index must be chosen by the same flag: a buffer view records the index but takes
    // its offset from the buffer's current size.
    std::vector<std::uint8_t>& buffer = binary ? binaryBuffer : animationsBuffer;
    const int bufferIndex = binary ? bufferIndices[0] : bufferIndices[1];
    const std::size_t nodeCount = json[gltf::kNodes].isArray() ? json[gltf::kNodes].size() : 0;

    // Every size is checked before the first block is written.
    for (const Animation& animation : animations) {
        // The second pass calls front() and back() on these lists, which needs at least one key
        // time.
        for (std::size_t j = 0; j < animation.timeframes.size(); ++j)
            VK_CHECK(!animation.timeframes[j].empty()) << "time base " << j << " of " << animation.name << " is empty";
        VK_CHECK_LE(animation.nodesAnimation.size(), nodeCount) << "more tracks than nodes in " << animation.name;
        for (std::size_t k = 0; k < animation.nodesAnimation.size(); ++k) {
            const NodeAnimation& track = animation.nodesAnimation[k];
            // A track at rest is not checked further, so its timeframeId may hold any value.
            if (!moves(track, epsilon)) continue;
            const TrackContent c = trackContent(track, epsilon);
            VK_CHECK(track.timeframeId >= 0 && static_cast<std::size_t>(track.timeframeId) < animation.timeframes.size())
                << "track " << k << " of " << animation.name << " uses time base " << track.timeframeId << " of "
                << animation.timeframes.size();
            // Named as the check messages read.
            const std::size_t nodeIndex = k;
            const std::size_t framesCount = animation.timeframes[static_cast<std::size_t>(track.timeframeId)].size();
            constexpr std::size_t quaternionDim = 4;
            const bool quaternionExists = c.quaternion, rotationExists = c.rotation;
            // Both would become a rotation channel on the same node, and glTF forbids two channels
            // of one animation with the same target.
            VK_CHECK(!(quaternionExists && rotationExists));
            // Four floats per key time: 30 frames need 120 floats.
            if (quaternionExists)
                VK_CHECK_EQ(framesCount * quaternionDim, animation.nodesAnimation[nodeIndex].quaternions.size());
            if (rotationExists || c.translation)
                VK_CHECK_EQ(animation.nodesAnimation[nodeIndex].poses.size(),
                            animation.timeframes[animation.nodesAnimation[nodeIndex].timeframeId].size());
            if (c.scale)
                VK_CHECK_EQ(animation.nodesAnimation[nodeIndex].scales.size(),
                            animation.timeframes[animation.nodesAnimation[nodeIndex].timeframeId].size());
            if (!track.blendshapesCoeffs.empty()) {
                VK_CHECK_EQ(animation.nodesAnimation[nodeIndex].blendshapesCoeffs.size(),
                            animation.timeframes[animation.nodesAnimation[nodeIndex].timeframeId].size());
                // The rows are later flattened without row marks, so they must share one length:
                // 10 frames of 5 coefficients become 50 scalars, and a reader finds the 5 by
                // dividing by the frame count.
                const std::size_t width = track.blendshapesCoeffs.front().size();
                VK_CHECK_GT(width, 0u) << "coefficient rows of track " << k << " are empty";
                for (const auto& row : track.blendshapesCoeffs)
                    VK_CHECK_EQ(row.size(), width) << "coefficient rows of track " << k << " differ in length";
            }
            // The writer reads poses with at<double>, which is valid for CV_64FC1 matrices and
            // would misread another type.
            for (const PoseRT& pose : track.poses) {
                const cv::Mat& tvec = pose.tvec;
                VK_CHECK_EQ(tvec.type(), CV_64FC1);
                VK_CHECK_EQ(tvec.total(), 3u);
                VK_CHECK(pose.rvec.type() == CV_64FC1 && pose.rvec.total() == 3);
            }
        }
    }

    // Stores the floats and returns the index of their new accessor. count is in elements, not
    // floats: 30 quaternions are 120 values, 480 bytes and count 30. Target 0 leaves the view
    // without a target, as this is neither vertex nor index data.
    auto addBlock = [&](const std::vector<float>& values, std::size_t count, const char* type, const Json::Value* min,
                        const Json::Value* max) {
        const int view = appendBlock(buffer, bufferIndex, values.data(), values.size() * 4, 0, nullptr);
        return appendValue(json[gltf::kAccessors], makeAccessor(view, 0, gltf::kFloat, count, type, min, max));
    };

    for (const Animation& animation : animations) {
        // glTF requires at least one channel: a clip in which nothing moves would make the whole
        // file invalid, so it is left out, and its key times with it.
        if (std::none_of(animation.nodesAnimation.begin(), animation.nodesAnimation.end(),
                         [this](const NodeAnimation& track) { return moves(track, epsilon); })) {
            LOG(WARNING) << "Animation " << animation.name << " moves nothing; left out";
            continue;
        }
        // Holds one accessor per time base in the clip's order, so timeframeId indexes it directly
        // and tracks with the same time base share one accessor.
        std::vector<int> timeAccessors;
        for (const std::vector<float>& times : animation.timeframes) {
            Json::Value min(Json::arrayValue), max(Json::arrayValue);
            // glTF requires bounds on key times. First and last serve as minimum and maximum,
            // which relies on the caller giving the times in ascending order.
            min.append(static_cast<double>(times.front()));
            max.append(static_cast<double>(times.back()));
            timeAccessors.push_back(addBlock(times, times.size(), gltf::kScalar, &min, &max));
        }
        Json::Value object;
        object[gltf::kName] = animation.name;
        auto addChannel = [&](int input, int output, int node, const char* path) {
            // Sampler and channel are added in pairs; the index appendValue returns for the
            // sampler is what ties the channel to it.
            Json::Value sampler;
            sampler[gltf::kInput] = input;
            sampler[gltf::kInterpolation] = gltf::kLinear;
            sampler[gltf::kOutput] = output;
            Json::Value channel;
            channel[gltf::kSampler] = appendValue(object[gltf::kSamplers], sampler);
            channel[gltf::kTarget][gltf::kNode] = node;
            channel[gltf::kTarget][gltf::kPath] = path;
            object[gltf::kChannels].append(channel);
        };
        for (std::size_t k = 0; k < animation.nodesAnimation.size(); ++k) {
            const NodeAnimation& track = animation.nodesAnimation[k];
            if (!moves(track, epsilon)) continue;
            const TrackContent c = trackContent(track, epsilon);
            // In range because the first pass checked timeframeId for the tracks that move.
            const int input = timeAccessors[static_cast<std::size_t>(track.timeframeId)];
            const std::size_t frames = animation.timeframes[static_cast<std::size_t>(track.timeframeId)].size();
            const int node = static_cast<int>(k);
            if (c.quaternion)
                addChannel(input, addBlock(track.quaternions, frames, gltf::kVec4, nullptr, nullptr), node,
                           gltf::kPathRotation);
            if (c.rotation) {
                std::vector<float> values;
                for (const PoseRT& pose : track.poses) {
                    // The four components are written in the order getQuaternion returns them;
                    // glTF reads a rotation as x, y, z, w.
                    const cv::Mat q = pose.getQuaternion();
                    VK_CHECK(q.type() == CV_64FC1);
                    for (int i = 0; i < 4; ++i) values.push_back(static_cast<float>(q.at<double>(i)));
                }
                addChannel(input, addBlock(values, track.poses.size(), gltf::kVec4, nullptr, nullptr), node,
                           gltf::kPathRotation);
            }
            if (c.translation) {
                std::vector<float> values;
                for (const PoseRT& pose : track.poses)
                    for (int i = 0; i < 3; ++i) values.push_back(static_cast<float>(pose.tvec.at<double>(i)));
                addChannel(input, addBlock(values, track.poses.size(), gltf::kVec3, nullptr, nullptr), node,
                           gltf::kPathTranslation);
            }
            if (c.scale) {
                std::vector<float> values;
                for (const cv::Point3f& s : track.scales) values.insert(values.end(), {s.x, s.y, s.z});
                addChannel(input, addBlock(values, track.scales.size(), gltf::kVec3, nullptr, nullptr), node,
                           gltf::kPathScale);
            }
            // Here the count is frames times coefficients per frame, while the other outputs have
            // one element per frame.
            if (!track.blendshapesCoeffs.empty()) {
                std::vector<float> values;
                for (const auto& row : track.blendshapesCoeffs) values.insert(values.end(), row.begin(), row.end());
                addChannel(input, addBlock(values, values.size(), gltf::kScalar, nullptr, nullptr), node,
                           gltf::kPathWeights);
            }
        }
        // The object holds at least one channel by now, since a clip without a moving track was
        // skipped above.
        appendValue(json[gltf::kAnimations], object);
    }
}

}  // namespace velkora
