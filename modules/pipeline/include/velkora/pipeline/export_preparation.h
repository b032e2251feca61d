#pragma once
// Readying the avatar record for the export writer: every haircut, outfit and
// blendshape set the request names, then the body's level-of-detail template and its
// per-vertex layout. Called in this order, then the writer.

#include <string>

#include "velkora/pipeline/avatar_data.h"
#include "velkora/pipeline/export_parameters.h"

namespace velkora {

// Fits the listed library haircuts onto the body (recoloured when the request gives a
// colour), fits ("mobile") or loads the listed outfits, transfers the listed blendshape
// sets, and finishes every haircut and outfit for export: normals, the head joint's
// links for those without links, one UV per vertex. An asset that fails to load, fit or
// finish is left out with an ERROR naming it; the rest goes on. A skinned body needs
// exactly one joint named "Head" or "head" (failed check "countValues == 1").
void prepareExportAssets(const ExportParameters& request, AvatarData& avatarData);

// The body takes the faces and UVs of the store's template
// templates/<subtype>/LOD/LOD<templateName><lod>.ply when it has the body's vertex count;
// otherwise, and for a templateName or lod holding a separator or "..", ERROR "Wrong
// export template: " and the body keeps its faces. Then, in every case: normals, no
// unused vertices, one UV per vertex, with links, normals and blendshape offsets
// following the vertices.
void selectExportTemplate(const std::string& lod, const std::string& templateName, AvatarData& avatarData);

}  // namespace velkora
