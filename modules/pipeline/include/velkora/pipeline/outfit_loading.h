#pragma once
// Outfits of the "female" and "male" subtypes: skinned, textured meshes kept in the
// store as folder/NAME/{mesh.gltf, buffer.bin, texture.png, optional maps}.

#include <map>
#include <string>

#include "velkora/io/model_data.h"
#include "velkora/pipeline/export_parameters.h"

namespace velkora {

// Loads every outfit of group.list from folder into outfits, keyed (like its texture
// name NAME.png and its maps NAME_word.ext) by the last component of its name. An
// outfit whose document or buffer is missing, or whose UVs or links do not match its
// corners and vertices, logs "Wrong outfit: " and the name at WARNING; one that cannot
// be read (a broken document, no texture.png) logs an ERROR naming it. Either is
// skipped, and the other outfits load.
void loadOutfit(const OutfitsExportParameters& group, const std::string& folder,
                std::map<std::string, ModelData>& outfits);

}  // namespace velkora
