#pragma once
// Edge-to-faces map: sorted vertex pair -> faces containing it, in ascending order.

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace velkora {

using EdgeFacesMap = std::map<std::pair<size_t, size_t>, std::vector<size_t>>;

// Adds every vertex pair of every face (for a triangle, its three edges); the map is
// not emptied first.
void buildEdgeFacesMap(const std::vector<std::vector<size_t>>& faces, EdgeFacesMap& edgeFaces);

}  // namespace velkora
