#pragma once
// Handing a finished mesh over to a ModelData, and the per-vertex work a model needs
// before it is saved or exported: normals, default bone links, one texture coordinate
// per vertex, and carrying per-vertex attributes along when the vertex list is rebuilt.

#include <cstddef>
#include <vector>

#include "velkora/core/mesh.h"
#include "velkora/io/model_data.h"

namespace velkora {

// Exchanges vertices, normals, faces, UVs, texture and additional textures between
// model and mesh (the mesh gets the model's previous contents), then turns the
// model's UVs from texels into 0..1. The texture must not be empty (failed check).
void moveMeshIntoModelData(ModelData& model, Mesh& mesh);

// Replaces the normals. With weldSeams, vertices at identical positions share one
// normal, computed on a welded copy, so copies along texture seams shade smoothly.
void computeModelNormals(ModelData& model, bool weldSeams);

// Normals; defaultLinks on every vertex of a model without links (when not empty);
// then every vertex split so that it carries one texture coordinate, with links,
// normals and blendshape offsets following.
void prepareModelForExport(ModelData& model, const std::vector<BoneLink>& defaultLinks, bool weldSeams);

// originalIndices[i] names the old vertex that vertex i of the rebuilt list came
// from; links, normals and every blendshape target are rebuilt from it. Vertices,
// faces and UVs are left alone.
void reindexModelByOriginalIndices(ModelData& model, const std::vector<std::size_t>& originalIndices);

}  // namespace velkora
