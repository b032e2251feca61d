#pragma once
// The intermediate-data folder: a normal run saves the computed avatar there, and an
// export-only run loads it back to export it again without recomputing it.
//
// Folder: "model.gltf" with "model.bin" (the body with its skin and scene nodes),
// "model.ply" with the body texture it names, one image per additional texture, the
// one haircut as name + ".ply" and name + ".png", "model.json". Written by hand and
// read only: "haircuts.json" and "blendshapes.json" (name -> path relative to the folder).

#include <string>

#include "velkora/pipeline/avatar_data.h"

namespace velkora {

// Writes the folder (created with its parents). A folder that cannot be created, more
// than one haircut, or any file that cannot be written whole fails a check naming
// the path; the files this save wrote are then removed again.
void saveIntermediateData(const AvatarData& avatarData, const std::string& folder);

// Fills a new record from the folder. The body must come back with vertices: a
// missing, unreadable or cut "model.ply" fails a check naming it. Names of "haircuts.json"
// and "blendshapes.json" that are not safe relative names are skipped with a WARNING;
// paths that do not exist log "Wrong path: " at ERROR and are skipped, and so is,
// with an ERROR naming it, a haircut whose file cannot be read whole.
void loadIntermediateData(AvatarData& avatarData, const std::string& folder);

}  // namespace velkora
