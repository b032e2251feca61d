#pragma once
// The edges of a face list in the key order of an EdgeFacesMap, with the number of
// faces on each, built by one sort instead of a tree of edges.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace velkora {

struct CountedEdge {
    size_t a, b;      // a <= b
    size_t faceCount;
};

inline std::vector<CountedEdge> countedEdges(const std::vector<std::vector<size_t>>& faces) {
    std::vector<std::pair<size_t, size_t>> pairs;
    pairs.reserve(faces.size() * 3);
    std::vector<size_t> sorted;
    for (const auto& face : faces) {
        // Every vertex pair of the sorted face, as the edge-faces map takes them.
        sorted.assign(face.begin(), face.end());
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < sorted.size(); ++i)
            for (size_t j = i + 1; j < sorted.size(); ++j) pairs.emplace_back(sorted[i], sorted[j]);
    }
    std::sort(pairs.begin(), pairs.end());
    std::vector<CountedEdge> edges;
    for (size_t begin = 0; begin < pairs.size();) {
        size_t end = begin + 1;
        while (end < pairs.size() && pairs[end] == pairs[begin]) ++end;
        edges.push_back({pairs[begin].first, pairs[begin].second, end - begin});
        begin = end;
    }
    return edges;
}

}  // namespace velkora
