#pragma once
// Animation records to FBX stacks: per track translation, rotation (from poses or
// quaternions) and scaling curves on the track's node, keys at the track's times.

#include <vector>

#include "velkora/fbx/fbx_scene.h"
#include "velkora/io/model_data.h"

namespace velkora {

// fbxNodes: the node of each node index, nullptr where none exists yet; tracks of
// such nodes add no curves but are still checked.
void addFbxNodeAnimations(fbx::Scene& scene, const std::vector<fbx::Node*>& fbxNodes,
                          const std::vector<Animation>& animations);

}  // namespace velkora
