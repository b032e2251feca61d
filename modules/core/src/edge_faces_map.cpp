#include "velkora/core/edge_faces_map.h"

#include <algorithm>
#include <tuple>

namespace velkora {
namespace {

struct Entry {
    size_t first, second, face;
    bool operator<(const Entry& o) const {
        return std::tie(first, second, face) < std::tie(o.first, o.second, o.face);
    }
};

// Entries of every vertex pair of every face, in face order.
template <typename Visit>
void forEachEntry(const std::vector<std::vector<size_t>>& faces, Visit&& visit) {
    std::vector<size_t> sorted;
    for (size_t i = 0; i < faces.size(); ++i) {
        sorted.assign(faces[i].begin(), faces[i].end());
        std::sort(sorted.begin(), sorted.end());
        for (size_t j = 0; j < sorted.size(); ++j)
            for (size_t k = j + 1; k < sorted.size(); ++k) visit(sorted[j], sorted[k], i);
    }
}

// Entries sorted by edge, then face: bucketed by the smaller vertex and sorted within
// each small bucket; a plain sort when the indices are too sparse for buckets.
std::vector<Entry> sortedEntries(const std::vector<std::vector<size_t>>& faces) {
    size_t largestIndex = 0, entryCount = 0;
    for (const auto& face : faces) {
        for (size_t index : face) largestIndex = std::max(largestIndex, index);
        if (face.size() > 1) entryCount += face.size() * (face.size() - 1) / 2;
    }
    std::vector<Entry> entries(entryCount);
    // Compared before adding one, so the largest size_t cannot wrap the bucket count.
    if (largestIndex >= 4 * entryCount + 16) {
        size_t n = 0;
        forEachEntry(faces, [&](size_t a, size_t b, size_t face) { entries[n++] = {a, b, face}; });
        std::sort(entries.begin(), entries.end());
        return entries;
    }
    const size_t vertexCount = largestIndex + 1;
    std::vector<size_t> start(vertexCount + 1, 0);
    forEachEntry(faces, [&](size_t a, size_t, size_t) { ++start[a + 1]; });
    for (size_t v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    forEachEntry(faces, [&](size_t a, size_t b, size_t face) { entries[fill[a]++] = {a, b, face}; });
    for (size_t v = 0; v < vertexCount; ++v) std::sort(entries.begin() + start[v], entries.begin() + start[v + 1]);
    return entries;
}

}  // namespace

void buildEdgeFacesMap(const std::vector<std::vector<size_t>>& faces, EdgeFacesMap& edgeFaces) {
    // Filling the map in key order with hinted inserts avoids a tree search per face edge.
    const std::vector<Entry> entries = sortedEntries(faces);
    const bool fresh = edgeFaces.empty();  // then every new key goes at the end
    for (size_t begin = 0; begin < entries.size();) {
        const std::pair<size_t, size_t> edge(entries[begin].first, entries[begin].second);
        size_t end = begin + 1;
        while (end < entries.size() && entries[end].first == edge.first && entries[end].second == edge.second) ++end;
        auto& list = fresh ? edgeFaces.emplace_hint(edgeFaces.end(), edge, std::vector<size_t>())->second
                           : edgeFaces[edge];
        list.reserve(list.size() + (end - begin));
        for (size_t e = begin; e < end; ++e) list.push_back(entries[e].face);
        begin = end;
    }
}

}  // namespace velkora
