#pragma once
// The one record that holds a generated avatar between the stages of a run: the
// pipeline or the intermediate-data reader fills it, the intermediate-data writer and
// the export read it, and the export preparation completes it. Plain data, copied and
// moved member by member.

#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "velkora/io/model_data.h"

namespace velkora {

struct AvatarData {
    // The textured, skinned full-body mesh with the generated head, its maps,
    // blendshape sets and per-vertex bone links.
    ModelData bodyModel;
    // Scene nodes in glTF node order: the node indices of bonesData, the animations and the files.
    std::vector<NodeData> nodes;
    // root -1 while unset. Its links are empty or one per vertex of the model they were
    // built for, and empty whenever the scene is written as glTF (the body carries its own).
    BonesData bonesData;
    std::vector<Animation> animations;
    // Written as "model.json"; null when created.
    Json::Value modelInfo;
    // By name in byte order (upper-case letters first), the order every writer visits
    // them in; the generated haircut is "generated".
    std::map<std::string, ModelData> haircuts;
    std::map<std::string, ModelData> outfits;
};

// The "pipeline_subtype" of the model information, which names the store's template
// and outfit folders; empty when the information holds no such text.
inline std::string avatarSubtype(const AvatarData& avatarData) {
    const Json::Value& info = avatarData.modelInfo;
    if (!info.isObject() || !info["pipeline_subtype"].isString()) return std::string();
    return info["pipeline_subtype"].asString();
}

}  // namespace velkora
