#pragma once
// Writing one assembled scene into a folder as "model" + the format's extension: the
// export's scale and point-cloud option applied, and the current pose baked into the
// mesh for the formats that cannot carry a skeleton (ply, obj).

#include <string>
#include <vector>

#include "velkora/io/model_data.h"
#include "velkora/pipeline/export_parameters.h"

namespace velkora {

// models and nodes are changed (callers pass copies); an empty model list writes
// nothing. A scale that is not above 0 (or NaN) leaves the scene unscaled. gltf writes
// model.gltf, model.bin and, with animations, animations.bin; glb one model.glb; fbx
// model.fbx; ply, obj and bin exactly one model (failed check "models.size() == 1").
// bin has no mesh writer and writes no file ("Unknown data format!" at ERROR). A file
// that cannot be written fails a check naming the path.
void saveStaticModel(MeshFormat format, const std::string& folder, std::vector<ModelData>& models,
                     std::vector<NodeData>& nodes, const BonesData& bonesData, const std::vector<Animation>& animations,
                     bool pointclouds, float scale);

}  // namespace velkora
