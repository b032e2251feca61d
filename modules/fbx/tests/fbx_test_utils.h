#pragma once
// Test support of the fbx module: small meshes and text lookups, on top of the io
// module's test support: scratch folder, shell commands and check-text helpers.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "velkora/io/testing/io_test_utils.h"
#include "velkora/core/check.h"
#include "velkora/core/mesh.h"
#include "velkora/utils/filesystem.h"

namespace velkora::testing {

// The io tests' scratch folder, shell commands and check-text helpers serve here too.
using FbxScratch = ScratchDir;

// The number after "key" at the start of a line of text, or -1.
inline long numberAfter(const std::string& text, const std::string& key) {
    const std::size_t pos = text.find("\n" + key);
    return pos == std::string::npos ? -1L : std::atol(text.c_str() + pos + 1 + key.size());
}

// Two triangles of a unit square with per-corner UVs (v down from the image top).
inline Mesh squareMesh() {
    Mesh m;
    m.vertices = {{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {1.f, 1.f, 0.f}, {0.f, 1.f, 0.f}};
    m.faces = {{0, 1, 2}, {0, 2, 3}};
    m.parametrization.uvMapping = {{{0.25, 0.0}, {0.5, 1.0}, {1.0, 0.5}}, {{0.0, 1.0}, {1.0, 0.0}, {0.0, 0.0}}};
    return m;
}

// An n x n grid of quads split into triangles in the unit square, with UVs:
// large enough that the writer deflates its arrays.
inline Mesh gridMesh(int n) {
    Mesh m;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) m.vertices.push_back({float(x) / n, float(y) / n, 0.f});
    auto corner = [n](int x, int y) { return cv::Point2d(double(x) / n, 1.0 - double(y) / n); };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const size_t a = size_t(y * (n + 1) + x), b = a + 1, c = a + size_t(n) + 2, d = a + size_t(n) + 1;
            m.faces.push_back({a, b, c});
            m.faces.push_back({a, c, d});
            m.parametrization.uvMapping.push_back({corner(x, y), corner(x + 1, y), corner(x + 1, y + 1)});
            m.parametrization.uvMapping.push_back({corner(x, y), corner(x + 1, y + 1), corner(x, y + 1)});
        }
    }
    return m;
}

}  // namespace velkora::testing
