#pragma once
// Corners, edges and faces of the unit segment, square and cube, their
// numbering, and the tables the iso-surface extraction reads: which corners
// make an edge, which cells of a depth share an element, and how each of them
// numbers it.

#include <cstdint>

namespace velkora::poisson {

// Per axis: at coordinate 0, spanning the axis, or at coordinate 1.
enum Direction : int { BACK = 0, CROSS = 1, FRONT = 2 };

// Number of K-dimensional elements of the D-cube.
int elementCount(int D, int K);

// One direction per axis (x, y, z); its dimension is its number of CROSS axes.
template <int Dim>
struct Element {
    Direction dir[Dim];

    Element();  // all BACK: corner 0
    // Throws PoissonError for a direction other than 0, 1 and 2.
    explicit Element(const int (&directions)[Dim]);
    // The element of dimension K with this number.
    Element(int K, int index);

    int dimension() const;
    // Number among the elements of its dimension: those whose last axis is
    // BACK first, then CROSS, then FRONT, each group in the order of the
    // smaller cube.
    int index() const;
    // On every axis this one is CROSS or equal to the other.
    bool contains(const Element& other) const;
};

using SquareElement = Element<2>;
using CubeElement = Element<3>;

// The static tables; filled by buildElementTables and read-only afterwards.
// Incident cells are numbered by one bit per non-CROSS axis (the last axis
// most significant; 0 the cell below the element, 1 the one above) and named
// by their place 9x + 3y + z in the 3 x 3 x 3 neighbourhood of a cell.
struct ElementTables {
    int squareEdgeCorners[4][2];
    int cubeEdgeCorners[12][2];
    // Cube face f's edges and corners in the square numbering of its frame:
    // (x, y) for faces 0 and 5, (u, z) for a side face, u along square edge f - 1.
    int faceEdges[6][4];
    int faceCorners[6][4];
    int edgeFaces[12][2];
    bool edgeHasCorner[12][8];
    bool faceHasCorner[6][8];

    int cornerIncident[8][8], cornerOwnIncident[8], cornerSeenFrom[8][8];
    int edgeIncident[12][4], edgeOwnIncident[12], edgeSeenFrom[12][4];
    int faceIncident[6][2], faceOwnIncident[6], faceSeenFrom[6][2];
};

void buildElementTables();
const ElementTables& elementTables();

// The 64-bit name of an element of a cell of raw depth D (raw offsets o), the
// same from every cell and depth that reaches it; R is the raw depth of the
// finest level. 21 bits per axis, x lowest.
uint64_t elementKey(int R, int D, const int o[3], const CubeElement& e);

}  // namespace velkora::poisson
