#pragma once
// A custom body template: the vertices, vertex weights and skeleton of a body made
// for the subtype's template, stored in body_shapes/templates/quorlith/NAME as
// "skeleton.gltf" with "skeleton.bin" and "vertices.ply".

#include <string>
#include <vector>

#include "velkora/core/mesh.h"
#include "velkora/io/model_data.h"

namespace velkora {

// The resource folder of the custom template `name`; an unsafe name fails a check.
std::string customBodyTemplateFolder(const std::string& name);

// Replaces the template's vertices (and its vertex weights, when the custom template
// has them), avatarBones and avatarNodes with the custom template's. A missing
// resource, or one whose vertex or link count differs from the template's, fails a
// check and leaves all three untouched.
void applyCustomBodyTemplate(const std::string& name, Mesh& alignedTemplateMesh, BonesData& avatarBones,
                             std::vector<NodeData>& avatarNodes);

}  // namespace velkora
