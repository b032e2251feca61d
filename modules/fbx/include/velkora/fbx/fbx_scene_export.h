#pragma once
// FBX export of a whole avatar: limb nodes with a bind pose, node animations, and
// every model as a mesh node with embedded textures, blend shapes and a skin.

#include <string>
#include <vector>

#include "velkora/io/model_data.h"

namespace velkora {

// Writes path (the only file written). Nodes with mesh >= 0 draw models[mesh];
// the others are limb nodes. bonesData.joints names the skin's joint nodes, which
// BoneLink::joint indexes. Every node's parent must come before it, no node may be
// the child of a model node and joints must be limb nodes; failures throw.
void exportSceneToFbx(const std::string& path, const std::vector<ModelData>& models,
                      const std::vector<NodeData>& nodes, const BonesData& bonesData,
                      const std::vector<Animation>& animations);

}  // namespace velkora
