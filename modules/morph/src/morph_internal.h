#pragma once
// Small helpers shared by the morph sources (not part of the module's interface).

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/check.h"
#include "velkora/io/model_data.h"
#include "velkora/resources/resource_manager.h"

namespace velkora::morph_internal {

// A point is missing when any coordinate is NaN; infinities are not missing.
inline bool hasNaN(const cv::Point3f& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// Lengths are computed in double from float coordinates and kept as float.
inline float distance(const cv::Point3f& a, const cv::Point3f& b) {
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

inline void checkNeighbor(size_t vertexIndex, size_t neighborIndex) { VK_CHECK(vertexIndex != neighborIndex); }

// The process-wide resource manager, which must be registered.
inline ResourceManager& resources() {
    ResourceManager* manager = ResourceManager::getInstance();
    VK_CHECK(manager != nullptr) << "no resource manager is registered";
    return *manager;
}

// A node's parent is the last node whose child list holds it; -1 for roots. Child indices
// are checked.
inline std::vector<int> parentTable(const std::vector<NodeData>& nodes) {
    std::vector<int> parent(nodes.size(), -1);
    for (size_t j = 0; j < nodes.size(); ++j)
        for (std::int32_t c : nodes[j].children) {
            VK_CHECK(c >= 0 && static_cast<size_t>(c) < nodes.size()) << "child index " << c << " of node " << j;
            parent[c] = static_cast<int>(j);
        }
    return parent;
}

// Fetches a resource that must exist; a missing one fails a check naming it.
inline std::unique_ptr<Resource> requireResource(const std::string& name) {
    auto resource = resources().getResource(name);
    VK_CHECK(resource->good()) << "missing resource " << name;
    return resource;
}

}  // namespace velkora::morph_internal
