#include "velkora/core/edge_faces_map.h"

#include <algorithm>

namespace velkora {

void buildEdgeFacesMap(const std::vector<std::vector<size_t>>& faces, EdgeFacesMap& edgeFaces) {
    // Sorting all (edge, face) pairs first lets the map be filled in key order with
    // hinted inserts, far cheaper than one tree search per face edge.
    struct Entry {
        std::pair<size_t, size_t> edge;
        size_t face;
        bool operator<(const Entry& other) const {
            return edge < other.edge || (edge == other.edge && face < other.face);
        }
    };
    std::vector<Entry> entries;
    entries.reserve(faces.size() * 3);
    std::vector<size_t> sorted;
    for (size_t i = 0; i < faces.size(); ++i) {
        sorted.assign(faces[i].begin(), faces[i].end());
        std::sort(sorted.begin(), sorted.end());
        for (size_t j = 0; j < sorted.size(); ++j)
            for (size_t k = j + 1; k < sorted.size(); ++k) entries.push_back({{sorted[j], sorted[k]}, i});
    }
    std::sort(entries.begin(), entries.end());

    // Keys come in ascending order, so into an empty map each goes at the end.
    const bool fresh = edgeFaces.empty();
    for (size_t begin = 0; begin < entries.size();) {
        size_t end = begin + 1;
        while (end < entries.size() && entries[end].edge == entries[begin].edge) ++end;
        const auto& edge = entries[begin].edge;
        auto& list = fresh ? edgeFaces.emplace_hint(edgeFaces.end(), edge, std::vector<size_t>())->second
                           : edgeFaces[edge];
        list.reserve(list.size() + (end - begin));
        for (size_t e = begin; e < end; ++e) list.push_back(entries[e].face);
        begin = end;
    }
}

}  // namespace velkora
