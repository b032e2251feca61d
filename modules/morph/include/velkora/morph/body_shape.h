#pragma once
// The avatar's body from body-shape coefficients: a linear model (mean shape plus weighted
// blendshapes, one set per gender) reshapes the full-body template and its skeleton.

#include <string>
#include <vector>

#include "velkora/core/mesh.h"
#include "velkora/io/model_data.h"
#include "velkora/morph/skeleton.h"

namespace velkora {

// a + "\" + b.
std::string joinWindowsPath(const char* a, const char* b);

// height <= 0: none (scale untouched). fitTemplate: also regularise against "template.ply".
void buildBodyShape(Mesh& mesh, std::vector<NodeData>& nodes, const BonesData& bonesData,
                    const std::vector<float>& coefficients, BodyGender& gender, float height, bool fitTemplate,
                    float& scale);

}  // namespace velkora
