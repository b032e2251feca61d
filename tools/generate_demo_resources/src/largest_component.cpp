#include "largest_component.h"

#include "velkora/core/check.h"
#include "velkora/mesh/mesh_cleanup.h"

namespace velkora::demo {

std::vector<size_t> largestComponent(const std::vector<Face>& faces) {
    std::vector<std::vector<size_t>> components;
    getFaceConnectedComponents(faces, components);
    VK_CHECK(!components.empty()) << "no face to take a piece of";
    size_t largest = 0;
    for (size_t c = 1; c < components.size(); ++c)
        if (components[c].size() > components[largest].size()) largest = c;
    return components[largest];
}

}  // namespace velkora::demo
