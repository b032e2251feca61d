#pragma once
// Polygon degeneracy and closed loops of a border-edge graph.

#include <cstddef>
#include <vector>

namespace velkora {

// True when two cyclically consecutive indices are equal (a one-index polygon
// counts); false for an empty polygon.
bool hasRepeatedConsecutiveIndex(const std::vector<size_t>& face);

// Walks the symmetric border graph (consumed: its lists are overwritten) and appends
// to `loops` every closed loop of at least minLength vertices. Where loops share a
// vertex (a figure eight), each comes out starting at the shared vertex.
void extractBorderLoops(std::vector<std::vector<size_t>>& adjacency, std::vector<std::vector<size_t>>& loops,
                        size_t minLength);

}  // namespace velkora
