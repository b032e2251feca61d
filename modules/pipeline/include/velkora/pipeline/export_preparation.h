#pragma once
// Readying the avatar record for the export writer: the body's level-of-detail
// template and its per-vertex layout.

#include <string>

#include "velkora/pipeline/avatar_data.h"

namespace velkora {

// The body takes the faces and UVs of the store's template
// templates/<subtype>/LOD/LOD<templateName><lod>.ply when it has the body's vertex count;
// otherwise, and for a templateName or lod holding a separator or "..", ERROR "Wrong
// export template: " and the body keeps its faces. Then, in every case: normals, no
// unused vertices, one UV per vertex, with links, normals and blendshape offsets
// following the vertices.
void selectExportTemplate(const std::string& lod, const std::string& templateName, AvatarData& avatarData);

}  // namespace velkora
