#pragma once
// Small helpers shared by the morph sources (not part of the module's interface).

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "velkora/core/check.h"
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

// Fetches a resource that must exist; a missing one fails a check naming it.
inline std::unique_ptr<Resource> requireResource(const std::string& name) {
    auto resource = resources().getResource(name);
    VK_CHECK(resource->good()) << "missing resource " << name;
    return resource;
}

}  // namespace velkora::morph_internal
