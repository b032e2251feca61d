#pragma once
// The smallest textured mesh of the io tests and fuzz seeds.

#include "velkora/io/model_data.h"

namespace velkora::testing {

// A unit square of two triangles, with normals and UVs.
inline ModelData squareModel() {
    ModelData m;
    m.vertices = {{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {1.f, 1.f, 0.f}, {0.f, 1.f, 0.25f}};
    m.normals = {{0.f, 0.f, 1.f}, {0.f, 0.f, 1.f}, {0.f, 0.6f, 0.8f}, {0.f, 0.f, 1.f}};
    m.faces = {{0, 1, 2}, {0, 2, 3}};
    m.uvMapping = {{{0.0, 1.0}, {1.0, 1.0}, {1.0, 0.0}}, {{0.0, 1.0}, {1.0, 0.0}, {0.0, 0.25}}};
    return m;
}

}  // namespace velkora::testing
