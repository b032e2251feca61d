/*
 * Groups faces into components that are connected through shared edges; faces touching only at a
 * vertex stay apart. The edge map becomes a face adjacency list, and a breadth-first search from
 * each unlabelled face then labels its component.
 */
#include <queue>

#include "velkora/core/edge_faces_map.h"
#include "velkora/mesh/mesh_cleanup.h"

namespace velkora {

void getFaceConnectedComponents(const Faces& faces, std::vector<std::vector<size_t>>& components,
                                std::vector<int>* labels) {
    EdgeFacesMap edgeFaces;
    buildEdgeFacesMap(faces, edgeFaces);
    std::vector<std::vector<size_t>> adjacency(faces.size());
    for (const auto& entry : edgeFaces) {
        const auto& list = entry.second;
        // An edge with three faces links all three pairs, so non-manifold edges join components
        // too.
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = i + 1; j < list.size(); ++j) {
                adjacency[list[i]].push_back(list[j]);
                adjacency[list[j]].push_back(list[i]);
            }
    }

    std::vector<int> label(faces.size(), -1);
    std::vector<size_t> sizes;
    std::queue<size_t> queue;
    for (size_t c = 0; c < faces.size(); ++c) {
        if (label[c] != -1) continue;
        const int component = static_cast<int>(sizes.size());
        size_t size = 0;
        // Labelling at push time queues each face once, even when adjacency lists it twice.
        label[c] = component;
        queue.push(c);
        while (!queue.empty()) {
            const size_t f = queue.front();
            queue.pop();
            ++size;
            for (size_t g : adjacency[f])
                if (label[g] == -1) {
                    label[g] = component;
                    queue.push(g);
                }
        }
        sizes.push_back(size);
    }

    components.clear();
    components.resize(sizes.size());
    // Components are numbered by their lowest face index, and this pass keeps each one's faces
    // ascending.
    for (size_t f = 0; f < faces.size(); ++f) {
        auto& list = components[label[f]];
        if (list.empty()) list.reserve(sizes[label[f]]);
        list.push_back(f);
    }
    // Swapped last because the loop above still reads label.
    if (labels) labels->swap(label);
}

}  // namespace velkora
