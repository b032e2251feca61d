#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "velkora/core/check.h"
#include "velkora/mesh/border_loops.h"
#include "velkora/mesh/mesh_cleanup.h"
#include "face_index_check.h"

namespace velkora {
namespace {

// floor(v / cellSize) as a cell index, clamped so huge coordinates cannot overflow.
int32_t cellIndex(float v, float cellSize) {
    const float c = std::floor(v / cellSize);
    if (!(c > static_cast<float>(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (!(c < static_cast<float>(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(c);
}

bool isFinite(const cv::Point3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool sameCoordinates(const cv::Point3f& a, const cv::Point3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

void mergeDuplicateVertices(std::vector<cv::Point3f>& vertices, Faces& faces, float cellSize,
                            UvMapping* uvMapping, std::vector<size_t>* oldToNew,
                            std::vector<size_t>* newToOld) {
    if (uvMapping) VK_CHECK_EQ(faces.size(), uvMapping->size());
    const size_t n = vertices.size();
    checkFaceIndices(faces, n);

    // Cells are the groups of a sort by cell key; within a cell, indices stay in
    // vertex order, as a grid of per-cell lists would hold them.
    struct Entry {
        int32_t ix, iy, iz;
        size_t index;
        bool operator<(const Entry& o) const {
            if (ix != o.ix) return ix < o.ix;
            if (iy != o.iy) return iy < o.iy;
            if (iz != o.iz) return iz < o.iz;
            return index < o.index;
        }
        bool sameCell(const Entry& o) const { return ix == o.ix && iy == o.iy && iz == o.iz; }
    };
    std::vector<Entry> entries;
    entries.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const cv::Point3f& p = vertices[i];
        // A missing (NaN) or infinite point has no cell and is never welded.
        if (!isFinite(p)) continue;
        entries.push_back({cellIndex(p.x, cellSize), cellIndex(p.y, cellSize), cellIndex(p.z, cellSize), i});
    }
    std::sort(entries.begin(), entries.end());

    std::vector<size_t> map(n);
    std::iota(map.begin(), map.end(), size_t(0));
    size_t unique = n;
    std::vector<size_t> cell;
    for (size_t begin = 0; begin < entries.size();) {
        size_t end = begin + 1;
        while (end < entries.size() && entries[end].sameCell(entries[begin])) ++end;
        cell.clear();
        for (size_t e = begin; e < end; ++e) cell.push_back(entries[e].index);
        begin = end;

        // Each found duplicate is swapped behind the live part of the list, so the
        // scan is quadratic only in the number of distinct points of the cell.
        size_t m = cell.size();
        for (size_t j = 1; j <= m; ++j) {
            const size_t anchor = cell[j - 1];
            size_t k = j;
            while (k < m) {
                if (sameCoordinates(vertices[cell[k]], vertices[anchor])) {
                    map[cell[k]] = anchor;
                    --unique;
                    --m;
                    if (k == m) break;
                    std::swap(cell[k], cell[m]);
                } else {
                    ++k;
                }
            }
        }
    }

    if (unique == n) {
        if (oldToNew) oldToNew->assign(map.begin(), map.end());
        if (newToOld) newToOld->assign(map.begin(), map.end());
        return;
    }

    // Anchors beyond the new end fill, in order, the slots of merged vertices below it.
    std::vector<size_t> pos(n);
    std::iota(pos.begin(), pos.end(), size_t(0));
    size_t j = 0;
    for (size_t i = unique; i < n; ++i) {
        if (map[i] != i) continue;
        while (map[j] == j) ++j;
        std::swap(vertices[i], vertices[j]);
        pos[i] = j;
        ++j;
    }
    for (size_t i = 0; i < n; ++i) map[i] = pos[map[i]];

    size_t count = faces.size();
    for (size_t k = 0; k < count;) {
        for (size_t& index : faces[k]) index = map[index];
        if (hasRepeatedConsecutiveIndex(faces[k])) {
            --count;
            if (k != count) {
                std::swap(faces[k], faces[count]);
                if (uvMapping) std::swap((*uvMapping)[k], (*uvMapping)[count]);
            }
        } else {
            ++k;
        }
    }

    if (newToOld) {
        newToOld->assign(unique, 0);
        for (size_t i = 0; i < n; ++i) (*newToOld)[map[i]] = i;
    }
    if (oldToNew) oldToNew->swap(map);
    vertices.resize(unique);
    faces.resize(count);
    if (uvMapping) uvMapping->resize(count);
}

}  // namespace velkora
