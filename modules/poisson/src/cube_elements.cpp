/*
 * Numbers the corners, edges and faces of a cell and tabulates how they touch each other and the
 * neighbouring cells. An element has one direction per axis: BACK or FRONT fixes it to a side,
 * CROSS lets it span the axis, so the count of CROSS axes is its dimension. indexOf and fromIndex
 * are inverse recursions over the axes and fix the numbering the tables use. The tables live in
 * one global that is filled once, on first request, and elementTables makes sure of that before
 * handing it out.
 */
#include "velkora/poisson/cube_elements.h"

#include <mutex>

#include "velkora/poisson/poisson_error.h"

namespace velkora::poisson {
namespace {

int binomial(int n, int k) {
    if (k < 0 || k > n) return 0;
    int r = 1;
    // The division is exact, since after step i the product is binomial(n - k + i, i).
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

// The last axis decides first: BACK elements come before CROSS, then FRONT. Corner numbers thus
// have bit a set for FRONT on axis a, and cube edges fall into 0-3 on the back of axis 2, 4-7
// along it and 8-11 on its front.
int indexOf(const Direction* dir, int D, int K) {
    if (D == 0) return 0;
    switch (dir[D - 1]) {
        case BACK: return indexOf(dir, D - 1, K);
        case CROSS: return elementCount(D - 1, K) + indexOf(dir, D - 1, K - 1);
        default: return elementCount(D - 1, K) + elementCount(D - 1, K - 1) + indexOf(dir, D - 1, K);
    }
}

void fromIndex(Direction* dir, int D, int K, int index) {
    if (D == 0) return;
    const int back = elementCount(D - 1, K), cross = elementCount(D - 1, K - 1);
    if (index < back) {
        dir[D - 1] = BACK;
        fromIndex(dir, D - 1, K, index);
    } else if (index < back + cross) {
        dir[D - 1] = CROSS;
        fromIndex(dir, D - 1, K - 1, index - back);
    } else {
        dir[D - 1] = FRONT;
        fromIndex(dir, D - 1, K, index - back - cross);
    }
}

// Incident cell i of an element: its offset from the element's own cell per axis.
void incidentOffset(const CubeElement& e, int i, int off[3]) {
    // Only axes that are not CROSS use up a bit of i, so an edge has 4 incident cells, a face 2
    // and a corner 8. ownIncident and seenFrom must consume bits in the same order.
    int bit = 0;
    for (int a = 0; a < 3; ++a) {
        off[a] = 0;
        if (e.dir[a] == CROSS) continue;
        const bool upper = (i >> bit++) & 1;
        off[a] = e.dir[a] == BACK ? (upper ? 0 : -1) : (upper ? 1 : 0);
    }
}

int ownIncident(const CubeElement& e) {
    int i = 0, bit = 0;
    for (int a = 0; a < 3; ++a) {
        if (e.dir[a] == CROSS) continue;
        if (e.dir[a] == BACK) i |= 1 << bit;
        ++bit;
    }
    return i;
}

// The same element as numbered inside incident cell i.
int seenFrom(const CubeElement& e, int i) {
    // A cell on the upper side of the element sees it at its BACK, one on the lower side at its
    // FRONT.
    CubeElement s = e;
    int bit = 0;
    for (int a = 0; a < 3; ++a) {
        if (e.dir[a] == CROSS) continue;
        s.dir[a] = ((i >> bit++) & 1) ? BACK : FRONT;
    }
    return s.index();
}

// Position in a 3 x 3 x 3 window with axis 0 slowest; the cell itself is 13.
int neighbourNumber(const int off[3]) { return 9 * (off[0] + 1) + 3 * (off[1] + 1) + (off[2] + 1); }

// The cube element of face f that is square element s in the face's frame.
CubeElement onFace(int f, const SquareElement& s) {
    const CubeElement face(2, f);
    CubeElement e = face;
    int k = 0;
    for (int a = 0; a < 3; ++a)
        if (face.dir[a] == CROSS) e.dir[a] = s.dir[k++];
    return e;
}

template <int N>
void fillIncidence(const CubeElement& e, int (&incident)[N], int& own, int (&seen)[N]) {
    for (int i = 0; i < N; ++i) {
        int off[3];
        incidentOffset(e, i, off);
        incident[i] = neighbourNumber(off);
        seen[i] = seenFrom(e, i);
    }
    own = ownIncident(e);
}

ElementTables gTables;
std::once_flag gOnce;

void fillTables() {
    ElementTables& t = gTables;
    for (int e = 0; e < 4; ++e) {
        const SquareElement edge(1, e);
        int k = 0;
        for (int c = 0; c < 4; ++c)
            if (edge.contains(SquareElement(0, c))) t.squareEdgeCorners[e][k++] = c;
    }
    for (int e = 0; e < 12; ++e) {
        const CubeElement edge(1, e);
        int k = 0;
        for (int c = 0; c < 8; ++c) {
            t.edgeHasCorner[e][c] = edge.contains(CubeElement(0, c));
            if (t.edgeHasCorner[e][c]) t.cubeEdgeCorners[e][k++] = c;
        }
        k = 0;
        for (int f = 0; f < 6; ++f)
            if (CubeElement(2, f).contains(edge)) t.edgeFaces[e][k++] = f;
        fillIncidence(edge, t.edgeIncident[e], t.edgeOwnIncident[e], t.edgeSeenFrom[e]);
    }
    for (int f = 0; f < 6; ++f) {
        const CubeElement face(2, f);
        for (int k = 0; k < 4; ++k) {
            t.faceEdges[f][k] = onFace(f, SquareElement(1, k)).index();
            t.faceCorners[f][k] = onFace(f, SquareElement(0, k)).index();
        }
        for (int c = 0; c < 8; ++c) t.faceHasCorner[f][c] = face.contains(CubeElement(0, c));
        fillIncidence(face, t.faceIncident[f], t.faceOwnIncident[f], t.faceSeenFrom[f]);
    }
    for (int c = 0; c < 8; ++c) fillIncidence(CubeElement(0, c), t.cornerIncident[c], t.cornerOwnIncident[c], t.cornerSeenFrom[c]);
}

}  // namespace

// There are binomial(D, K) choices of spanned axes and two sides for each remaining one: 3 * 4 =
// 12 cube edges. Returning 0 for K < 0 ends the CROSS branch of the recursions.
int elementCount(int D, int K) { return K < 0 || K > D ? 0 : binomial(D, K) << (D - K); }

template <int Dim>
Element<Dim>::Element() {
    for (int a = 0; a < Dim; ++a) dir[a] = BACK;
}

template <int Dim>
Element<Dim>::Element(const int (&directions)[Dim]) {
    for (int a = 0; a < Dim; ++a) {
        if (directions[a] < BACK || directions[a] > FRONT)
            raisePoissonErrorf("[ERROR] Element::Element: bad direction: %d\n", directions[a]);
        dir[a] = static_cast<Direction>(directions[a]);
    }
}

template <int Dim>
Element<Dim>::Element(int K, int index) {
    fromIndex(dir, Dim, K, index);
}

template <int Dim>
int Element<Dim>::dimension() const {
    int k = 0;
    for (int a = 0; a < Dim; ++a) k += dir[a] == CROSS;
    return k;
}

template <int Dim>
int Element<Dim>::index() const {
    return indexOf(dir, Dim, dimension());
}

template <int Dim>
bool Element<Dim>::contains(const Element& other) const {
    for (int a = 0; a < Dim; ++a)
        if (dir[a] != CROSS && dir[a] != other.dir[a]) return false;
    return true;
}

template struct Element<1>;
template struct Element<2>;
template struct Element<3>;

void buildElementTables() { std::call_once(gOnce, fillTables); }

const ElementTables& elementTables() {
    buildElementTables();
    return gTables;
}

// Packs the element's midpoint, in half cells of depth R, into 21 bits per axis; this needs D <= R
// <= 19. Cells that share an element agree on the key: with R = 3 and D = 2, FRONT of offset 1 and
// BACK of offset 2 both give 8. The dimension is not part of the key, and an edge's midpoint can
// be a finer corner, so keys of different dimensions must be kept apart.
uint64_t elementKey(int R, int D, const int o[3], const CubeElement& e) {
    uint64_t key = 0;
    for (int a = 0; a < 3; ++a) {
        uint64_t c;
        if (e.dir[a] == CROSS) c = uint64_t(2 * o[a] + 1) << (R - D);
        else c = uint64_t(o[a] + (e.dir[a] == FRONT ? 1 : 0)) << (R - D + 1);
        key |= c << (21 * a);
    }
    return key;
}

}  // namespace velkora::poisson
