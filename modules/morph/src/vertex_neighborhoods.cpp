/*
 * Builds symmetric neighbour lists for mesh vertices from the mesh edges and, with a positive
 * radius, from all pairs closer than that radius. A hash grid with cells one radius wide keeps the
 * pair search local. The edge pass and the grid pass split the pairs by distance, so that a short
 * edge is not entered twice.
 */
#include "velkora/morph/vertex_neighborhoods.h"

#include <cmath>
#include <unordered_map>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/core/edge_faces_map.h"

namespace velkora {

using namespace morph_internal;

namespace {

// Integer grid coordinates, used as the hash key. Cells whose hashes collide are told apart by
// operator==.
struct Cell {
    int64_t x, y, z;
    bool operator==(const Cell& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct CellHash {
    size_t operator()(const Cell& c) const {
        return static_cast<size_t>((c.x * 1000 + c.y) * 1000 + c.z) * 0x9E3779B97F4A7C15ull;
    }
};

// The cell of a point, or false for points that cannot be placed (non-finite, or so far
// out that the cell index would not fit); such points have no radius neighbours.
bool cellOf(const cv::Point3f& p, float radius, Cell& cell) {
    // Lies below the int64 maximum of about 9.2e18, so the casts fit and so does a step to the
    // next cell.
    const double limit = 4e18;
    // Rounds down rather than towards zero: with radius 0.5, x = -0.1 falls in cell -1 and x = 0.1
    // in cell 0.
    const double cx = std::floor(double(p.x) / radius), cy = std::floor(double(p.y) / radius),
                 cz = std::floor(double(p.z) / radius);
    // Written as a negated "all below" because comparisons with NaN are false, which rejects NaN
    // as well.
    if (!(std::abs(cx) < limit && std::abs(cy) < limit && std::abs(cz) < limit)) return false;
    cell = {static_cast<int64_t>(cx), static_cast<int64_t>(cy), static_cast<int64_t>(cz)};
    return true;
}

}  // namespace

void computeNeighborhoods(const std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& faces,
                          Neighborhoods& neighborhoods, float radius) {
    neighborhoods.clear();
    neighborhoods.resize(vertices.size());

    EdgeFacesMap edges;
    buildEdgeFacesMap(faces, edges);
    for (const auto& entry : edges) {
        const size_t a = entry.first.first, b = entry.first.second;
        VK_CHECK(b < vertices.size()) << "face index beyond the vertex array";
        if (a == b) continue;  // a repeated corner is no edge
        if (radius > 0 && radius > distance(vertices[a], vertices[b])) continue;  // the radius pass enters it
        neighborhoods[a].push_back(b);
        neighborhoods[b].push_back(a);
    }
    // Also returns for a NaN radius, leaving the edge neighbours alone.
    if (!(radius > 0)) return;

    std::unordered_map<Cell, std::vector<size_t>, CellHash> grid;
    std::vector<Cell> cells(vertices.size());
    std::vector<char> placed(vertices.size(), 0);
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (!cellOf(vertices[i], radius, cells[i])) continue;
        placed[i] = 1;
        grid[cells[i]].push_back(i);
    }
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (!placed[i]) continue;
        const Cell& c = cells[i];
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    // Points closer than one cell width differ by at most one cell per axis, so
                    // these 27 cells are enough.
                    const auto it = grid.find({c.x + dx, c.y + dy, c.z + dz});
                    if (it == grid.end()) continue;
                    for (size_t j : it->second) {
                        // Taking only j above i skips the vertex itself and visits each pair once;
                        // both directions are then entered.
                        if (j <= i || !(distance(vertices[i], vertices[j]) < radius)) continue;
                        neighborhoods[i].push_back(j);
                        neighborhoods[j].push_back(i);
                    }
                }
    }
}

}  // namespace velkora
