/*
 * Walks an octree plane by plane along z and builds the polygon mesh on which the solved function
 * equals the iso value. At each finest plane the sweep climbs from the finest depth through the
 * coarser depths that have a plane at the same height, so finer leaves fix corner values, vertices
 * and face segments before a coarser neighbour uses them. Results travel upward either straight
 * into the arrays of an ancestor's plane or through pending lists that are merged into keyed maps
 * just before a slab's polygons are closed. A depth holds two planes and two slabs in slots chosen
 * by parity, so tables for the next slab may be loaded only once the climb is done with the old
 * ones. Evaluation and loop planning run in parallel, while vertices and polygons enter the mesh
 * serially.
 */
#include "velkora/poisson/iso_surface.h"

#include <glog/logging.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "flat_key_map.h"
#include "parallel_chunks.h"
#include "velkora/core/parallel.h"
#include "velkora/core/check.h"
#include "velkora/poisson/cube_elements.h"
#include "velkora/poisson/plane_tables.h"
#include "velkora/poisson/poisson_error.h"
#include "velkora/poisson/solution_evaluator.h"

namespace velkora::poisson {

// Solves c0 + c1*t + c2*t^2 = 0 and returns how many entries of roots were filled; with 0 they
// stay untouched. A constant equation gives 0 even when c0 is zero too. A double root is returned
// twice with count 2, which does not change the average findEdgeRoot takes.
int quadraticRoots(double c0, double c1, double c2, double roots[2]) {
    if (c2 == 0.0) {
        if (c1 == 0.0) return 0;
        roots[0] = -c0 / c1;
        return 1;
    }
    const double disc = c1 * c1 - 4 * c2 * c0;
    if (disc < 0) return 0;
    const double r = std::sqrt(disc);
    roots[0] = (-c1 - r) / (2 * c2);
    roots[1] = (-c1 + r) / (2 * c2);
    return 2;
}

// Returns where the value goes from x0 to x1 through iso, as a fraction t of the edge. g0 and g1
// point at the derivative along the edge's axis at the two ends, and w is the edge length that
// turns them into derivatives per unit of t. If either pointer is null, or the quadratic has no
// root in [0, 1], the crossing is found by linear interpolation.
double findEdgeRoot(float x0, float x1, const float* g0, const float* g1, float w, float iso) {
    double t = 0;
    int accepted = 0;
    if (g0 && g1) {
        // Derivatives rescaled so their mean is the difference of the ends:
        // the cubic term of the Hermite fit vanishes.
        const double dx0 = static_cast<double>(w * *g0), dx1 = static_cast<double>(w * *g1);
        const double delta = static_cast<double>(x1 - x0);
        // The scaled slopes add up to 2 * delta, which leaves a quadratic. With x0 = 0, x1 = 1,
        // iso = 0.5 and slopes 1 and 3, k is 0.5, the slopes become 0.5 and 1.5, and -0.5 + 0.5t +
        // 0.5t^2 = 0 gives t = 0.618; the other root, -1.618, is dropped. Slopes that cancel make
        // k infinite or NaN, the roots become NaN, the range test rejects them and the linear case
        // takes over.
        const double k = delta / ((dx0 + dx1) * 0.5);
        const double threeDelta = static_cast<double>(3.f * (x1 - x0));
        double roots[2];
        const int n = quadraticRoots(double(x0) - double(iso), k * dx0, threeDelta - k * dx1 - 2 * k * dx0, roots);
        double sum = 0;
        for (int i = 0; i < n; ++i)
            if (roots[i] >= 0 && roots[i] <= 1) {
                sum += roots[i];
                ++accepted;
            }
        // Two roots inside the edge are averaged, since an edge gets a single vertex.
        if (accepted) t = sum / accepted;
    }
    if (!accepted) {
        // Equal end values would divide by zero below, and they also mean that the caller chose an
        // edge without a sign change.
        if (x0 == x1) raisePoissonErrorf("[ERROR] Not a zero-crossing root: %g %g\n", double(x0), double(x1));
        // For example x0 = -1, x1 = 3 and iso = 0 give t = 0.25.
        t = static_cast<float>((iso - x0) / (x1 - x0));
    }
    // A root exactly at an end is logged as well but kept as it is; only values outside [0, 1] are
    // clamped, so the vertex stays on its edge.
    if (t <= 0 || t >= 1) {
        char line[160];
        std::snprintf(line, sizeof(line), "[WARNING] Bad average root: %f", t);
        LOG(WARNING) << line;
        std::snprintf(line, sizeof(line), "\t(%f %f) (%f)", double(x0), double(x1), double(iso));
        LOG(WARNING) << line;
        t = t < 0 ? 0.0 : t > 1 ? 1.0 : t;
    }
    return t;
}

namespace {

struct KeyedVertex {
    // Position of the vertex in the mesh, or -1 until newVertex has appended it.
    int index = -1;
    cv::Point3f position;
};

// A node takes part in the extraction at its depth only if it is active and carries the space
// flag. The climbs to coarser depths stop at the first parent that fails this.
bool validSpace(const RegularTreeNode* n) { return FEMTree::isActive(n) && (n->nodeData.flags & kSpaceFlag); }

template <typename T>
void growTo(std::vector<T>& v, size_t n) {
    // Vectors only grow, so buffers are reused from plane to plane. Their size can therefore
    // exceed the current table, and the counts in the table, not size(), tell which entries are
    // meaningful.
    if (v.size() < n) v.resize(n);
}

// What a plane or slab collects from its own depth and from finer ones: the
// iso-vertices, the pairs of finer vertices on one coarse edge and the face
// segments, each first in a pending list and merged between the steps.
struct IsoMaps {
    FlatKeyMap<KeyedVertex> vertices;
    FlatKeyMap<uint64_t> pairs;
    FlatKeyMap<std::vector<IsoEdge>> faceEdges;
    std::vector<std::pair<uint64_t, KeyedVertex>> pendingVertices;
    std::vector<std::pair<uint64_t, uint64_t>> pendingPairs;
    std::vector<std::pair<uint64_t, FaceIsoEdges>> pendingFaceEdges;

    void clearMaps() {
        vertices.clear();
        pairs.clear();
        faceEdges.clear();
        pendingVertices.clear();
        pendingPairs.clear();
        pendingFaceEdges.clear();
    }
    // A key handed up more than once, for instance through both faces of an edge, keeps the value
    // pushed last. The pending list is emptied so that the next merge of the same plane sees only
    // new entries.
    void mergeVertexMap() {
        for (const auto& [key, v] : pendingVertices) {
            auto r = vertices.emplace(key, v);
            if (!r.second) *r.first = v;
        }
        pendingVertices.clear();
    }
    // Stores the pair in both directions, because a loop may reach the coarse edge from either of
    // its two vertices.
    void mergeVertexPairMap() {
        for (const auto& [a, b] : pendingPairs) {
            auto r = pairs.emplace(a, b);
            if (!r.second) *r.first = b;
            r = pairs.emplace(b, a);
            if (!r.second) *r.first = a;
        }
        pendingPairs.clear();
    }
    void mergeFaceEdgeMap() {
        for (const auto& [key, fe] : pendingFaceEdges) {
            // The entry is made even when fe has no segments. planCell depends on this: a list
            // that is present but empty means the surface does not cross the face, while an absent
            // one is reported as an error.
            std::vector<IsoEdge>& list = *faceEdges.emplace(key, {}).first;
            list.insert(list.end(), fe.edges, fe.edges + fe.count);
        }
        pendingFaceEdges.clear();
    }
};

// Per edge of a table its vertex key, per face its iso-edges, each with whether it is set.
struct EdgeFaceValues : IsoMaps {
    std::vector<uint64_t> edgeKey;
    std::vector<char> edgeSet;
    std::vector<FaceIsoEdges> faceIsoEdges;
    std::vector<char> faceSet;

    // The table must already be the new one, since the counts come from it. Keys and segments from
    // the plane held before stay in the arrays, and the cleared set flags are what stops them from
    // being read.
    void resetEdgesAndFaces(size_t edges, size_t faces) {
        clearMaps();
        growTo(edgeKey, edges);
        growTo(edgeSet, edges);
        growTo(faceIsoEdges, faces);
        growTo(faceSet, faces);
        std::fill(edgeSet.begin(), edgeSet.begin() + long(edges), 0);
        std::fill(faceSet.begin(), faceSet.begin() + long(faces), 0);
    }
};

struct PlaneValues : EdgeFaceValues {
    PlaneTable table;
    std::vector<float> cornerValue;
    // Gradients are computed when a vertex needs them, from the leaf that
    // evaluated the corner.
    std::vector<std::array<float, 3>> cornerGradient;
    std::vector<std::pair<RegularTreeNode*, int>> cornerSource;
    // gradientSet is 0 for unknown, 1 for computed and 2 for queued. A queued entry also tests as
    // set, so the queue has to be computed before gradient() reads the corner.
    std::vector<char> cornerSet, gradientSet;
    // Bit c is set when corner c of the cell's face in this plane lies below the iso value. Only
    // the entries of leaves are written.
    std::vector<uint8_t> faceIndex;  // per cell of the table's range
    bool cornersKnown = false;  // values (and the gradients vertices need) computed ahead

    // Clears the plane for the table it has just been given. It also drops cornersKnown, so values
    // computed ahead have to be swapped in after this call.
    void reset() {
        resetEdgesAndFaces(size_t(table.edgeCount), size_t(table.faceCount));
        cornersKnown = false;
        const size_t corners = size_t(table.cornerCount);
        growTo(faceIndex, size_t(table.count));
        growTo(cornerValue, corners);
        growTo(cornerGradient, corners);
        growTo(cornerSource, corners);
        growTo(cornerSet, corners);
        growTo(gradientSet, corners);
        std::fill(cornerSet.begin(), cornerSet.begin() + long(corners), 0);
        std::fill(gradientSet.begin(), gradientSet.begin() + long(corners), 0);
    }
};

// A plane's corner values computed ahead: every leaf corner by the first leaf
// that has it, in sorted order, as the walk would; and the gradients of the
// corners on the leaves' sign-changing edges.
struct KnownCorners {
    // Set once the arrays are filled and cleared when prepareTables has swapped them into a plane,
    // so that one result is not used twice.
    bool valid = false;
    std::vector<float> value;
    std::vector<std::pair<RegularTreeNode*, int>> source;
    std::vector<std::array<float, 3>> gradient;
    std::vector<char> gradientSet;
};

struct CrossValues : EdgeFaceValues {
    CrossTable table;

    void reset() { resetEdgesAndFaces(size_t(table.edgeCount), size_t(table.faceCount)); }
};

class Extractor {
public:
    Extractor(FEMTree& tree, const std::vector<float>& solution, float iso, CoredVectorMeshData& mesh)
        : tree_(tree),
          solution_(solution),
          iso_(iso),
          mesh_(mesh),
          et_(elementTables()),
          M_(tree.maxDepth()),
          R_(tree.maxDepth() + tree.depthOffset()),
          support_(tree, R_, nullptr, true),
          wide_(tree, R_, nullptr, true) {}

    // Plane 0 is handled first at each depth, because it has cells on one side only. After that,
    // step t finishes finest plane t and closes the slab below it, at each depth that has a plane
    // there.
    void run() {
        tree_.setValidFEMFlags();
        // et_ was bound in the constructor, and this class reads nothing through it before this
        // call.
        buildElementTables();
        prepare();
        for (int d = M_; d >= 0; --d) {
            // Keys are copied from the finer depth before this depth makes its own vertices. An
            // edge that has its key is skipped later, so a leaf beside a refined cell shares the
            // finer vertex instead of adding a second one, which would open a crack.
            if (d < M_) copyFinerPlaneKeys(d, 0, false);
            setCornerValues(d, 0, false);
            setPlaneIsoVertices(d, 0, false);
            setPlaneIsoEdges(d, 0, false);
        }
        for (int t = 1; t <= (1 << M_); ++t) {
            // Halves the plane number for each coarser depth and stops after an odd one, as that
            // plane lies in the middle of the next depth's cells. With t = 6 the finest depth
            // handles plane 6, the next handles plane 3, and the climb ends. At t = 1 << M_ it
            // reaches plane 1 of depth 0, so d does not fall below 0.
            for (int d = M_, s = t;; s /= 2, --d) {
                // The last plane of a depth has no slab in front of it inside the cube, so the
                // calls for the cells behind it are enough there.
                const bool inside = s < (1 << d);
                if (d < M_) {
                    copyFinerPlaneKeys(d, s, true);
                    if (inside) copyFinerPlaneKeys(d, s, false);
                    copyFinerCrossKeys(d, s - 1);
                }
                setCornerValues(d, s, true);
                if (inside) setCornerValues(d, s, false);
                // The order matters: vertices need the signs from setCornerValues, plane segments
                // need the keys of the plane's vertices, and the side faces further down need the
                // keys of both planes and of the slab.
                setPlaneIsoVertices(d, s, true);
                if (inside) setPlaneIsoVertices(d, s, false);
                setPlaneIsoEdges(d, s, true);
                if (inside) setPlaneIsoEdges(d, s, false);
                setCrossIsoVertices(d, s - 1);
                setCrossIsoEdges(d, s - 1);
                IsoMaps* maps[3] = {&plane(d, s - 1), &plane(d, s), &slab(d, s - 1)};
                // Finer depths ran earlier in this climb, so what they handed up to this slab is
                // already pending. Plane s is merged again in a later step, when the slab on its
                // other side has added its share.
                for (IsoMaps* m : maps) m->mergeVertexMap();
                for (IsoMaps* m : maps) m->mergeVertexPairMap();
                for (IsoMaps* m : maps) m->mergeFaceEdgeMap();
                buildIsoPolygons(d, s - 1);
                if (s & 1) break;
            }
            // Tables are replaced in a second climb because the first still reads the old ones. At
            // t = 4 the next coarser depth copies keys from finest slabs 2 and 3; loading finest
            // slab 4 earlier would have overwritten slab 2, which has the same parity.
            for (int d = M_, s = t;; s /= 2, --d) {
                prepareTables(d, s);
                if (s & 1) break;
            }
        }
    }

private:
    struct Depth {
        // Indexed by the parity of the plane or slab number. Loading number s + 2 therefore
        // replaces number s.
        PlaneValues planes[2];
        CrossValues slabs[2];
        // Tables of the coming slabs and planes, built ahead in batches.
        int aheadFirst = 0;
        std::vector<CrossTable> slabsAhead;
        std::vector<PlaneTable> planesAhead;
        std::vector<KnownCorners> cornersAhead;
        SliceElements last;  // how the cells of slab `lastSlab` named their elements
        // The starting value matches no slab that is asked for, so nothing is reused before `last`
        // has been filled.
        int lastSlab = -2;
    };
    struct Range {
        int begin = 0, end = 0;
    };

    // The caller must ask for a plane that is still in its slot; the parity alone cannot tell
    // plane s from plane s + 2. Some callers check the number kept in the table.
    PlaneValues& plane(int d, int s) { return depths_[size_t(d)].planes[s & 1]; }
    CrossValues& slab(int d, int s) { return depths_[size_t(d)].slabs[s & 1]; }
    IsoMaps& maps(bool planeMode, int d, int s) {
        return planeMode ? static_cast<IsoMaps&>(plane(d, s)) : static_cast<IsoMaps&>(slab(d, s));
    }

    // The sorted nodes of slab s at local depth d.
    Range slabCells(int d, int s) const {
        const int D = d + tree_.depthOffset();
        if (D < 0 || D >= tree_.levels()) return {};
        const int z = s + tree_.localInset(D);
        // Slabs outside the grid of the depth give an empty range, so the loops over plane 0 or
        // the last plane need no special case.
        if (z < 0 || z >= (1 << D)) return {};
        return {tree_.sliceStart(D, z), tree_.sliceStart(D, z + 1)};
    }
    RegularTreeNode* node(int i) const { return tree_.sortedNodes()[size_t(i)]; }

    // Cells that share an element must get the same key for it. Face segments are filed under the
    // refined parent's key and looked up from the leaf on the other side of that face.
    uint64_t keyOf(const RegularTreeNode* n, const CubeElement& e) const {
        const int o[3] = {n->offset[0], n->offset[1], n->offset[2]};
        return elementKey(R_, n->depth, o, e);
    }

    static constexpr int kAhead = 16;

    // The tables of slabs s .. s + kAhead - 1 and of the planes above them,
    // built together so the cells of many slabs are visited in parallel.
    void buildTablesAhead(int d, int s) {
        Depth& depth = depths_[size_t(d)];
        // Sixteen planes need seventeen slabs, because a plane's table is built from the slab on
        // each side. The last one is kept in depth.last and becomes the first slab of the next
        // batch: a batch from slab 0 keeps slab 16, and the next one starts there.
        std::vector<SliceElements> slices(kAhead + 1);
        const bool reuse = depth.lastSlab == s;
        if (reuse) slices[0] = std::move(depth.last);
        velkora::parallelFor(cv::Range(reuse ? 1 : 0, kAhead + 1), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i) computeSliceElements(tree_, d, s + i, slices[size_t(i)]);
        });
        depth.slabsAhead.resize(kAhead);
        depth.planesAhead.resize(kAhead);
        // Corners are evaluated ahead, plane by plane in parallel, by the
        // first leaf that has them, as the walk would. A corner of a refined
        // cell gets its value handed up from a finer leaf later, which then
        // replaces this one, as it would replace the walk's.
        depth.cornersAhead.resize(kAhead);
        // This is a separate pass because item i reads slices i and i + 1, which two different
        // threads may have filled in the pass above.
        velkora::parallelFor(cv::Range(0, kAhead), [&](const cv::Range& r) {
            // The neighbour keys are created per range, so threads do not share them.
            NeighborKey<0, 1> support(tree_, R_, nullptr, true);
            NeighborKey<1, 2> wide(tree_, R_, nullptr, true);
            for (int i = r.start; i < r.end; ++i) {
                buildCrossTable(slices[size_t(i)], depth.slabsAhead[size_t(i)]);
                buildPlaneTable(slices[size_t(i)], slices[size_t(i) + 1], d, s + i + 1, depth.planesAhead[size_t(i)]);
                knowCorners(support, wide, depth.planesAhead[size_t(i)], depth.cornersAhead[size_t(i)]);
            }
        });
        depth.aheadFirst = s;
        depth.last = std::move(slices[kAhead]);
        depth.lastSlab = s + kAhead;
    }

    void knowCorners(NeighborKey<0, 1>& support, NeighborKey<1, 2>& wide, const PlaneTable& t, KnownCorners& k) {
        const size_t n = size_t(t.cornerCount);
        k.value.assign(n, 0.f);
        k.source.assign(n, {nullptr, 0});
        k.gradient.resize(n);
        k.gradientSet.assign(n, 0);
        std::vector<char> known(n, 0);
        for (int p = 0; p < t.count; ++p) {
            if (!(t.kind[size_t(p)] & kLeafCell)) continue;
            RegularTreeNode* cell = node(t.start + p);
            // The table lists the cells of the slab below the plane first. For those the plane is
            // the front face, so their square corner c is cube corner c + 4.
            const bool front = p < t.belowCount;
            uint8_t index = 0;
            for (int c = 0; c < 4; ++c) {
                const size_t kk = size_t(t.corners[size_t(p)][size_t(c)]);
                // Whether a corner has been evaluated is tracked apart from its value, as zero is
                // an ordinary value.
                if (!known[kk]) {
                    known[kk] = 1;
                    k.source[kk] = {cell, c + (front ? 4 : 0)};
                    k.value[kk] = getCornerValue(tree_, support, cell, c + (front ? 4 : 0), solution_, coarse_, evaluator_, M_);
                }
                if (k.value[kk] < iso_) index |= uint8_t(1 << c);
            }
            // With 0 or 15 the four corners lie on the same side of the iso value, so no edge of
            // this square changes sign.
            if (index == 0 || index == 15) continue;
            // Every sign change on an edge of a finest leaf gets a vertex.
            for (int e = 0; e < 4; ++e) {
                const int c0 = et_.squareEdgeCorners[e][0], c1 = et_.squareEdgeCorners[e][1];
                if (((index >> c0) & 1) == ((index >> c1) & 1)) continue;
                for (int c : {c0, c1}) {
                    const size_t kk = size_t(t.corners[size_t(p)][size_t(c)]);
                    if (k.gradientSet[kk]) continue;
                    // The gradient is taken at the leaf that supplied the value, not at the
                    // current cell, which matches what computeGradient does for corners that were
                    // not prepared here.
                    const auto& src = k.source[kk];
                    const auto vg = getCornerValueAndGradient(tree_, wide, src.first, src.second, solution_, coarse_, evaluator_, M_);
                    k.gradient[kk] = {vg[1], vg[2], vg[3]};
                    k.gradientSet[kk] = 1;
                }
            }
        }
        k.valid = true;
    }

    // Slab s and plane s + 1.
    void prepareTables(int d, int s) {
        Depth& depth = depths_[size_t(d)];
        // The slab number rises by one per call, so a new batch is built when it leaves the
        // window, at slabs 0, 16, 32 and so on.
        if (depth.slabsAhead.empty() || s < depth.aheadFirst || s >= depth.aheadFirst + kAhead) buildTablesAhead(d, s);
        const size_t i = size_t(s - depth.aheadFirst);
        CrossValues& c = slab(d, s);
        // Swapping hands the old table's storage back to the batch. The reset must follow it,
        // because it sizes and clears the arrays by the counts of the new table.
        std::swap(c.table, depth.slabsAhead[i]);
        c.reset();
        PlaneValues& p = plane(d, s + 1);
        std::swap(p.table, depth.planesAhead[i]);
        p.reset();
        if (i < depth.cornersAhead.size() && depth.cornersAhead[i].valid) {
            KnownCorners& k = depth.cornersAhead[i];
            // These swaps come after p.reset(), which would otherwise clear the gradient flags
            // computed ahead.
            std::swap(p.cornerValue, k.value);
            std::swap(p.cornerSource, k.source);
            std::swap(p.cornerGradient, k.gradient);
            std::swap(p.gradientSet, k.gradientSet);
            growTo(p.cornerSet, size_t(p.table.cornerCount));
            p.cornersKnown = true;
            k.valid = false;
        }
    }

    void prepare() {
        // Every coarser depth prolonged into each depth below the finest.
        if (M_ > 0) {
            coarse_.assign(size_t(tree_.depthEnd(M_ - 1)), 0.f);
            for (int L = 0; L < M_; ++L)
                for (int i = tree_.depthBegin(L); i < tree_.depthEnd(L); ++i) coarse_[size_t(i)] = solution_[size_t(i)];
            // Runs from coarse to fine, so that a depth passes on what it has itself received from
            // the depths above it.
            for (int k = 1; k < M_; ++k) prolongCoefficients(tree_, k, coarse_);
        }
        // The coarse coefficients and the evaluator must be ready before the loop below, because
        // prepareTables already evaluates the corners of the first batch.
        evaluator_.set(M_);
        depths_.resize(size_t(M_) + 1);
        nextVertexIndex_ = 0;
        for (int d = M_; d >= 0; --d) {
            Depth& depth = depths_[size_t(d)];
            SliceElements below;
            computeSliceElements(tree_, d, -1, below);
            // Slab 0 is needed both for plane 0 and as the first slab of the batch. Recording it
            // as the last slab lets buildTablesAhead take it over instead of computing it again.
            computeSliceElements(tree_, d, 0, depth.last);
            depth.lastSlab = 0;
            PlaneValues& p = plane(d, 0);
            buildPlaneTable(below, depth.last, d, 0, p.table);
            // Plane 0 gets no values ahead of time, so setCornerValues evaluates its corners
            // itself.
            p.reset();
            prepareTables(d, 0);
        }
    }

    // Some cell of the cell's depth that shares its cube edge e is missing or
    // outside the space: a coarser leaf may need a vertex on that edge. Read
    // from the table of the plane (edges 0-3, 8-11) or slab (4-7) of e.
    bool edgeHasCoarserSharer(const RegularTreeNode* cell, int e) {
        const int d = tree_.localDepth(cell);
        int o[3];
        tree_.localOffset(cell, o);
        if (e >= 4 && e < 8) {
            const CrossTable& t = slab(d, o[2]).table;
            // The slot could already hold another slab of the same parity, so the number is
            // checked before the table is trusted for this cell.
            VK_CHECK_EQ(t.slab, o[2]);
            return t.edgeValidCells[size_t(t.edges[size_t(t.position(cell))][size_t(e - 4)])] < 4;
        }
        const PlaneTable& t = plane(d, o[2] + (e >= 8)).table;
        VK_CHECK_EQ(t.plane, o[2] + (e >= 8));
        return t.edgeValidCells[size_t(t.edges[size_t(t.position(cell))][size_t(e < 4 ? e : e - 8)])] < 4;
    }

    // `validCells`: the edge's incident cells at the cell's depth that are valid space nodes.
    void handUpVertex(RegularTreeNode* cell, int s, int e, uint64_t key, const KeyedVertex& v, bool planeMode, int validCells) {
        // Four valid cells around the edge mean that no coarser leaf touches it at this point, and
        // the vertex need not go up.
        if (validCells == 4) return;
        // An ancestor can hold the edge inside either of the two faces that meet at it, so both
        // are followed. Where both lead to the same ancestor the vertex is pushed twice, and the
        // merge keeps one.
        for (int f : et_.edgeFaces[e]) {
            RegularTreeNode* cur = cell;
            for (int sp = s;; cur = cur->parent) {
                RegularTreeNode* parent = cur->parent;
                if (!validSpace(parent) || !et_.faceHasCorner[f][cur->childIndex()]) break;
                // An odd plane lies in the middle of the parent and rounds down to the parent's
                // back plane. Plane 5, for example, goes to plane 2 of the coarser depth, the back
                // of slab 2. The vertex is still found there, since planCell searches the maps of
                // both planes and of the slab.
                sp /= 2;
                maps(planeMode, tree_.localDepth(parent), sp).pendingVertices.push_back({key, v});
                if (!edgeHasCoarserSharer(parent, e)) break;
            }
        }
    }

    // Hands two vertices on one edge to the ancestors whose own edge e contains this edge, which
    // requires the child to sit at one end of it.
    void handUpPair(RegularTreeNode* cell, int s, int e, uint64_t a, uint64_t b) {
        RegularTreeNode* cur = cell;
        for (int sp = s;; cur = cur->parent) {
            RegularTreeNode* parent = cur->parent;
            if (!validSpace(parent) || !et_.edgeHasCorner[e][cur->childIndex()]) break;
            sp /= 2;
            // Pairs of edges along z go to a plane as well: plane sp is the back of slab sp, and
            // closeLoops looks in both planes and the slab.
            plane(tree_.localDepth(parent), sp).pendingPairs.push_back({a, b});
        }
    }

    // Cell i of depth d is in table t; the climb reads the parents' tables.
    void handUpFaceEdges(int i, const PlaneTable& kt, int d, int f, int s, const FaceIsoEdges& fe, bool planeMode) {
        const PlaneTable* t = &kt;
        size_t at = size_t(i - kt.start);
        // The climb goes on while the cell touches face f of its parent, so the segments lie
        // within the parent's face.
        for (int dd = d, sp = s; (t->kind[at] & kParentValidSpace) && et_.faceHasCorner[f][t->childIndex[at]];) {
            const int parent = t->parentIndex[at];
            --dd;
            sp /= 2;
            // The parent's face is in plane or slab sp of its depth.
            if (planeMode) {
                const PlaneTable& pt = plane(dd, sp).table;
                // With both cells at this face refined, no leaf here needs the collected segments.
                // The cells above them are refined too, so the climb can stop.
                if (pt.faceRefinedCells[size_t(pt.faces[size_t(parent - pt.start)])] == 2) break;
            } else {
                const CrossTable& ct = slab(dd, sp).table;
                if (ct.faceRefinedCells[size_t(ct.faces[size_t(parent - ct.start)][size_t(f - 1)])] == 2) break;
            }
            maps(planeMode, dd, sp).pendingFaceEdges.push_back({keyOf(node(parent), CubeElement(2, f)), fe});
            // Plane sp of that depth holds the parent too (its face or its slab's back plane).
            t = &plane(dd, sp).table;
            VK_CHECK_EQ(t->plane, sp);
            at = size_t(parent - t->start);
        }
    }

    // Gives the plane's corners their values, hands them to the ancestors and stores the sign
    // pattern of each leaf's square. `front` selects the cells of slab s - 1, for which the plane
    // is the front face; otherwise the cells of slab s are used.
    void setCornerValues(int d, int s, bool front) {
        PlaneValues& pv = plane(d, s);
        const Range r = slabCells(d, front ? s - 1 : s);
        const PlaneTable& kt = plane(d, s).table;
        // The first leaf in sorted order that has a corner evaluates it; the
        // evaluations are independent, so they run in parallel.
        queue_.clear();
        // Planes whose corners were evaluated ahead skip this.
        for (int i = pv.cornersKnown ? r.end : r.begin; i < r.end; ++i) {
            if (!(kt.kind[size_t(i - kt.start)] & kLeafCell)) continue;
            RegularTreeNode* cell = node(i);
            const int pos = i - pv.table.start;
            for (int c = 0; c < 4; ++c) {
                const int k = pv.table.corners[size_t(pos)][size_t(c)];
                if (pv.cornerSet[size_t(k)]) continue;
                // Marking the corner here puts its number into the queue once, so the parallel
                // loop below writes separate entries.
                pv.cornerSet[size_t(k)] = 1;
                pv.cornerSource[size_t(k)] = {cell, c + (front ? 4 : 0)};
                pv.gradientSet[size_t(k)] = 0;
                queue_.push_back(k);
            }
        }
        parallelChunks(0, int(queue_.size()), 512, [&](int b, int e) {
            NeighborKey<0, 1> key(tree_, R_, nullptr, true);
            for (int i = b; i < e; ++i) {
                const size_t k = size_t(queue_[size_t(i)]);
                const auto& src = pv.cornerSource[k];
                pv.cornerValue[k] = getCornerValue(tree_, key, src.first, src.second, solution_, coarse_, evaluator_, M_);
            }
        });
        for (int i = r.begin; i < r.end; ++i) {
            if (!(kt.kind[size_t(i - kt.start)] & kLeafCell)) continue;
            const int pos = i - pv.table.start;
            uint8_t index = 0;
            for (int c = 0; c < 4; ++c) {
                const int cube = c + (front ? 4 : 0);
                const int k = pv.table.corners[size_t(pos)][size_t(c)];
                const float value = pv.cornerValue[size_t(k)];
                // The ancestors that have this corner as their own take the value.
                size_t at = size_t(i - kt.start);
                const PlaneTable* t = &kt;
                // The cell's corner is also the parent's corner only if the cell is the child
                // sitting at that corner. The plane number is then even and halves exactly: the
                // front child in slab 3 ends at plane 4, its parent in slab 1 at plane 2.
                for (int dd = d, sp = s; (t->kind[at] & kParentValidSpace) && t->childIndex[at] == cube;) {
                    const int parent = t->parentIndex[at];
                    --dd;
                    sp /= 2;
                    PlaneValues& pp = plane(dd, sp);
                    t = &pp.table;
                    at = size_t(parent - t->start);
                    const size_t kk = size_t(t->corners[at][size_t(c)]);
                    // Coarser leaves that share the corner then see the same value, and so the
                    // same sign, as the finer leaves. Without this a coarse edge could change sign
                    // where the finer vertices on it do not agree.
                    pp.cornerValue[kk] = value;
                    pp.cornerSource[kk] = pv.cornerSource[size_t(k)];
                    pp.gradientSet[kk] = pv.gradientSet[size_t(k)];
                    pp.cornerGradient[kk] = pv.cornerGradient[size_t(k)];
                    pp.cornerSet[kk] = 1;
                }
                if (value < iso_) index |= uint8_t(1 << c);
            }
            pv.faceIndex[size_t(pos)] = index;
        }
    }

    // Computes the gradient on demand if nothing prepared it. The reference stays valid while the
    // plane keeps its table, as the array is resized only when the tables change.
    const std::array<float, 3>& gradient(PlaneValues& pv, int k) {
        if (!pv.gradientSet[size_t(k)]) computeGradient(wide_, pv, k);
        return pv.cornerGradient[size_t(k)];
    }
    void computeGradient(NeighborKey<1, 2>& key, PlaneValues& pv, int k) {
        const auto& src = pv.cornerSource[size_t(k)];
        const auto vg = getCornerValueAndGradient(tree_, key, src.first, src.second, solution_, coarse_, evaluator_, M_);
        pv.cornerGradient[size_t(k)] = {vg[1], vg[2], vg[3]};
        pv.gradientSet[size_t(k)] = 1;
    }
    // Gradients the coming vertices need, computed in parallel beforehand.
    void queueGradient(PlaneValues& pv, int k) {
        // Catches computed and already queued corners alike, so a corner shared by several edges
        // is computed by one thread only.
        if (pv.gradientSet[size_t(k)]) return;
        pv.gradientSet[size_t(k)] = 2;  // queued
        gradientQueue_.push_back({&pv, k});
    }
    void computeQueuedGradients() {
        parallelChunks(0, int(gradientQueue_.size()), 256, [&](int b, int e) {
            NeighborKey<1, 2> key(tree_, R_, nullptr, true);
            for (int i = b; i < e; ++i) computeGradient(key, *gradientQueue_[size_t(i)].first, gradientQueue_[size_t(i)].second);
        });
        gradientQueue_.clear();
    }

    KeyedVertex newVertex(const cv::Point3f& p) {
        KeyedVertex v;
        v.position = p;
        v.index = mesh_.appendVertex(p);
        // Counts the vertices made here; commitIsoPolygon is given the same counter.
        ++nextVertexIndex_;
        return v;
    }

    // Gives the cell's width and its lowest corner in the unit cube. At local depth 3 with offset
    // (4, 2, 0), w is 0.125 and p is (0.5, 0.25, 0).
    void cellCorner(const RegularTreeNode* cell, float& w, float p[3]) const {
        w = 1.f / float(1 << tree_.localDepth(cell));
        int o[3];
        tree_.localOffset(cell, o);
        for (int a = 0; a < 3; ++a) p[a] = float(o[a]) * w;
    }

    // Calls f(cell index, table position, square edge, its two corners, edge
    // number) for each sign-changing edge of the plane's leaves that has no vertex yet.
    template <typename F>
    void forEachPlaneRootEdge(int d, int s, bool front, F&& f) {
        PlaneValues& pv = plane(d, s);
        const Range r = slabCells(d, front ? s - 1 : s);
        for (int i = r.begin; i < r.end; ++i) {
            const int pos = i - pv.table.start;
            if (!(pv.table.kind[size_t(pos)] & kLeafCell)) continue;
            const int index = pv.faceIndex[size_t(pos)];
            if (index == 0 || index == 15) continue;
            for (int k = 0; k < 4; ++k) {
                const int c0 = et_.squareEdgeCorners[k][0], c1 = et_.squareEdgeCorners[k][1];
                if (((index >> c0) & 1) == ((index >> c1) & 1)) continue;
                const int ek = pv.table.edges[size_t(pos)][size_t(k)];
                // The flag is read again at each edge, so when f creates a vertex the next leaf
                // that shares the edge skips it.
                if (!pv.edgeSet[size_t(ek)]) f(i, pos, k, c0, c1, ek);
            }
        }
    }

    // The same for the slab's edges along z: f(cell index, back and front plane
    // positions, edge j, edge number).
    template <typename F>
    void forEachCrossRootEdge(int d, int s, F&& f) {
        CrossValues& cross = slab(d, s);
        const PlaneValues &back = plane(d, s), &front = plane(d, s + 1);
        const Range r = slabCells(d, s);
        for (int i = r.begin; i < r.end; ++i) {
            const int pf = i - front.table.start;
            if (!(front.table.kind[size_t(pf)] & kLeafCell)) continue;
            const int pos = i - cross.table.start, pb = i - back.table.start;
            const int bi = back.faceIndex[size_t(pb)], fi = front.faceIndex[size_t(pf)];
            // An edge along z joins corner j of the back square to corner j of the front one, so
            // it changes sign where bit j differs. With back 0011 and front 0001 that is edge 1
            // alone. Both planes must have their face indices by now.
            if (bi == fi) continue;
            for (int j = 0; j < 4; ++j) {
                if (((bi >> j) & 1) == ((fi >> j) & 1)) continue;
                const int ek = cross.table.edges[size_t(pos)][size_t(j)];
                if (!cross.edgeSet[size_t(ek)]) f(i, pb, pf, j, ek);
            }
        }
    }

    // The vertex where the iso-surface crosses cube edge `cube` of cell, which
    // starts at p and runs along `axis`; it becomes edge ek's key in `values`
    // and is handed up to the coarser cells that share the edge.
    template <typename Values>
    void addEdgeVertex(Values& values, int ek, RegularTreeNode* cell, int s, int cube, bool planeMode, float w, float p[3],
                       int axis, float v0, float v1, const float* g0, const float* g1) {
        const uint64_t key = keyOf(cell, CubeElement(1, cube));
        // v0 and g0 are taken as the end at p, v1 and g1 as the end one width further along the
        // axis. With w = 0.25, p[axis] = 0.5 and t = 0.4, the vertex lies at 0.6.
        const double t = findEdgeRoot(v0, v1, g0, g1, w, iso_);
        p[axis] = static_cast<float>(double(p[axis]) + double(w) * t);
        const KeyedVertex v = newVertex(cv::Point3f(p[0], p[1], p[2]));
        values.edgeSet[size_t(ek)] = 1;
        values.edgeKey[size_t(ek)] = key;
        values.pendingVertices.push_back({key, v});
        // The count of valid cells comes from the same table as the edge number and tells whether
        // a coarser leaf may share the edge.
        handUpVertex(cell, s, cube, key, v, planeMode, values.table.edgeValidCells[size_t(ek)]);
    }

    // Works in two passes over the same edges. The first only gathers the corner gradients, which
    // are then computed in parallel; the second creates the vertices one after another, so their
    // numbers follow the sorted cells and not the timing of threads.
    void setPlaneIsoVertices(int d, int s, bool front) {
        PlaneValues& pv = plane(d, s);
        forEachPlaneRootEdge(d, s, front, [&](int, int pos, int, int c0, int c1, int) {
            queueGradient(pv, pv.table.corners[size_t(pos)][size_t(c0)]);
            queueGradient(pv, pv.table.corners[size_t(pos)][size_t(c1)]);
        });
        computeQueuedGradients();
        forEachPlaneRootEdge(d, s, front, [&](int i, int pos, int k, int c0, int c1, int ek) {
            RegularTreeNode* cell = node(i);
            const int k0 = pv.table.corners[size_t(pos)][size_t(c0)], k1 = pv.table.corners[size_t(pos)][size_t(c1)];
            // Square edges 0 and 3 run along x, 1 and 2 along y.
            const int axis = (k == 0 || k == 3) ? 0 : 1;
            float w, p[3];
            cellCorner(cell, w, p);
            // Edge 2 lies on the far side in x and edge 3 on the far side in y; edges 0 and 1
            // start at the cell's own corner.
            if (k == 2) p[0] += w;
            if (k == 3) p[1] += w;
            if (front) p[2] += w;
            addEdgeVertex(pv, ek, cell, s, k + (front ? 8 : 0), true, w, p, axis, pv.cornerValue[size_t(k0)],
                          pv.cornerValue[size_t(k1)], &gradient(pv, k0)[size_t(axis)], &gradient(pv, k1)[size_t(axis)]);
        });
    }

    // Follows the same two passes as the plane version, but an edge has one end in the back plane
    // and one in the front plane, so gradients are queued for both.
    void setCrossIsoVertices(int d, int s) {
        CrossValues& cross = slab(d, s);
        PlaneValues &back = plane(d, s), &front = plane(d, s + 1);
        forEachCrossRootEdge(d, s, [&](int, int pb, int pf, int j, int) {
            queueGradient(back, back.table.corners[size_t(pb)][size_t(j)]);
            queueGradient(front, front.table.corners[size_t(pf)][size_t(j)]);
        });
        computeQueuedGradients();
        forEachCrossRootEdge(d, s, [&](int i, int pb, int pf, int j, int ek) {
            RegularTreeNode* cell = node(i);
            const int k0 = back.table.corners[size_t(pb)][size_t(j)], k1 = front.table.corners[size_t(pf)][size_t(j)];
            float w, p[3];
            cellCorner(cell, w, p);
            // Bits 0 and 1 of j move the edge in x and y: j = 3 is the edge at x + w, y + w. It
            // starts at the back plane, so z is left alone.
            if (j & 1) p[0] += w;
            if (j & 2) p[1] += w;
            addEdgeVertex(cross, ek, cell, s, j + 4, false, w, p, 2, back.cornerValue[size_t(k0)],
                          front.cornerValue[size_t(k1)], &gradient(back, k0)[2], &gradient(front, k1)[2]);
        });
    }

    // A refined cell's edge ek takes the vertex of the one finer half (edge f0
    // of a, f1 of b) that has one; with both set the two become a pair for the loops.
    template <typename Values>
    void takeFinerKeys(Values& values, int ek, const Values& a, int f0, const Values& b, int f1, RegularTreeNode* cell, int s,
                       int cube) {
        // One crossing makes the coarse edge change sign between its ends. Two crossings leave the
        // ends on the same side, for example values -, +, - along the edge: the edge stays unset,
        // and the pair lets closeLoops step from one vertex to the other.
        const bool s0 = a.edgeSet[size_t(f0)], s1 = b.edgeSet[size_t(f1)];
        if (s0 != s1) {
            values.edgeKey[size_t(ek)] = s0 ? a.edgeKey[size_t(f0)] : b.edgeKey[size_t(f1)];
            values.edgeSet[size_t(ek)] = 1;
        } else if (s0) {
            const uint64_t ka = a.edgeKey[size_t(f0)], kb = b.edgeKey[size_t(f1)];
            values.pendingPairs.push_back({ka, kb});
            handUpPair(cell, s, cube, ka, kb);
        }
    }

    // Fills the edges of refined cells from plane 2 * s of the next finer depth, so that depth
    // must already have been processed in this step and d must be below the finest.
    void copyFinerPlaneKeys(int d, int s, bool front) {
        PlaneValues& pv = plane(d, s);
        const PlaneValues& fine = plane(d + 1, 2 * s);
        const Range r = slabCells(d, front ? s - 1 : s);
        for (int i = r.begin; i < r.end; ++i) {
            const int pos = i - pv.table.start;
            if (!(pv.table.kind[size_t(pos)] & kRefinedCell)) continue;
            RegularTreeNode* cell = node(i);
            for (int k = 0; k < 4; ++k) {
                const int ek = pv.table.edges[size_t(pos)][size_t(k)];
                // An edge shared with a cell handled before already has its key. An edge with a
                // pair stays unset and may be visited again, which only pushes the same pair once
                // more.
                if (pv.edgeSet[size_t(ek)]) continue;
                const int cube = k + (front ? 8 : 0);
                // The children at the two ends of a cube edge each hold one half of it, and their
                // edge k lies on the parent's edge k.
                const RegularTreeNode* h0 = cell->children + et_.cubeEdgeCorners[cube][0];
                const RegularTreeNode* h1 = cell->children + et_.cubeEdgeCorners[cube][1];
                if (!validSpace(h0) || !validSpace(h1)) continue;
                const int f0 = fine.table.edges[size_t(fine.table.position(h0))][size_t(k)];
                const int f1 = fine.table.edges[size_t(fine.table.position(h1))][size_t(k)];
                takeFinerKeys(pv, ek, fine, f0, fine, f1, cell, s, cube);
            }
        }
    }

    // Does the same for edges along z, whose halves lie in two finer slabs: child j in slab 2 * s
    // and child j + 4 in slab 2 * s + 1.
    void copyFinerCrossKeys(int d, int s) {
        CrossValues& cross = slab(d, s);
        const CrossValues &fine0 = slab(d + 1, 2 * s), &fine1 = slab(d + 1, 2 * s + 1);
        const Range r = slabCells(d, s);
        const PlaneTable& kt = plane(d, s + 1).table;
        for (int i = r.begin; i < r.end; ++i) {
            if (!(kt.kind[size_t(i - kt.start)] & kRefinedCell)) continue;
            RegularTreeNode* cell = node(i);
            const int pos = i - cross.table.start;
            for (int j = 0; j < 4; ++j) {
                const int ek = cross.table.edges[size_t(pos)][size_t(j)];
                if (cross.edgeSet[size_t(ek)]) continue;
                const RegularTreeNode *h0 = cell->children + j, *h1 = cell->children + j + 4;
                if (!validSpace(h0) || !validSpace(h1)) continue;
                const int f0 = fine0.table.edges[size_t(fine0.table.position(h0))][size_t(j)];
                const int f1 = fine1.table.edges[size_t(fine1.table.position(h1))][size_t(j)];
                takeFinerKeys(cross, ek, fine0, f0, fine1, f1, cell, s, j + 4);
            }
        }
    }

    // Joins the vertices on a leaf's square into iso-segments by its sign pattern. The first of
    // two leaves at a face stores them, and both read them later.
    void setPlaneIsoEdges(int d, int s, bool front) {
        PlaneValues& pv = plane(d, s);
        const Range r = slabCells(d, front ? s - 1 : s);
        const PlaneTable& kt = plane(d, s).table;
        for (int i = r.begin; i < r.end; ++i) {
            if (!(kt.kind[size_t(i - kt.start)] & kLeafCell)) continue;
            const int pos = i - pv.table.start;
            const int fn = pv.table.faces[size_t(pos)];
            if (pv.faceSet[size_t(fn)]) continue;
            // A refined neighbour's finer cells hand their segments of this face up.
            if (pv.table.faceRefinedCells[size_t(fn)] > 0) continue;
            const SquareSegments& seg = squareSegments(pv.faceIndex[size_t(pos)]);
            FaceIsoEdges fe;
            for (int k = 0; k < seg.count; ++k) {
                uint64_t ends[2];
                for (int b = 0; b < 2; ++b) {
                    const int ek = pv.table.edges[size_t(pos)][size_t(seg.segment[k][b])];
                    // A segment ends on edges with a sign change, which must have a key by now,
                    // either made at this depth or copied from the finer one.
                    if (!pv.edgeSet[size_t(ek)]) raisePoissonErrorf("[ERROR] Edge not set 1: %d / %d\n", s, 1 << d);
                    ends[b] = pv.edgeKey[size_t(ek)];
                }
                fe.add({ends[0], ends[1]});
            }
            pv.faceIsoEdges[size_t(fn)] = fe;
            pv.faceSet[size_t(fn)] = 1;
            // Faces without segments are handed up too, so that a coarser leaf finds an entry for
            // its face.
            handUpFaceEdges(i, kt, d, front ? 5 : 0, s, fe, true);
        }
    }

    // Builds the segments on the four side faces. Side face f stands on square edge f - 1 and
    // joins vertices from the slab and from both planes.
    void setCrossIsoEdges(int d, int s) {
        CrossValues& cross = slab(d, s);
        PlaneValues &back = plane(d, s), &front = plane(d, s + 1);
        const Range r = slabCells(d, s);
        const PlaneTable& kt = plane(d, s + 1).table;
        for (int i = r.begin; i < r.end; ++i) {
            if (!(kt.kind[size_t(i - kt.start)] & kLeafCell)) continue;
            const int pos = i - cross.table.start, pb = i - back.table.start, pf = i - front.table.start;
            const int bi = back.faceIndex[size_t(pb)], fi = front.faceIndex[size_t(pf)];
            for (int f = 1; f <= 4; ++f) {
                const int fn = cross.table.faces[size_t(pos)][size_t(f - 1)];
                if (cross.faceSet[size_t(fn)]) continue;
                if (cross.table.faceRefinedCells[size_t(fn)] > 0) continue;
                const int c0 = et_.squareEdgeCorners[f - 1][0], c1 = et_.squareEdgeCorners[f - 1][1];
                auto pair = [&](int index) { return ((index >> c0) & 1) | (((index >> c1) & 1) << 1); };
                // Bits 0 and 1 hold the back corners and bits 2 and 3 the front corners of the
                // side face. If the first back corner and the second front corner are below the
                // iso value, pair(bi) is 1, pair(fi) is 2 and the index is 2 * 4 + 1 = 9.
                const SquareSegments& seg = squareSegments(pair(fi) * 4 + pair(bi));
                FaceIsoEdges fe;
                for (int k = 0; k < seg.count; ++k) {
                    uint64_t ends[2];
                    for (int b = 0; b < 2; ++b) {
                        const int cube = et_.faceEdges[f][seg.segment[k][b]];
                        // Cube edges 0 to 3 lie in the back plane, 4 to 7 in the slab and 8 to 11
                        // in the front plane, so the number decides which table and keys to use.
                        if (cube >= 4 && cube < 8) {
                            const int ek = cross.table.edges[size_t(pos)][size_t(cube - 4)];
                            if (!cross.edgeSet[size_t(ek)]) raisePoissonErrorf("[ERROR] Edge not set 3: %d / %d\n", s, 1 << d);
                            ends[b] = cross.edgeKey[size_t(ek)];
                        } else {
                            PlaneValues& pv = cube < 4 ? back : front;
                            const int ek = pv.table.edges[size_t(cube < 4 ? pb : pf)][size_t(cube < 4 ? cube : cube - 8)];
                            if (!pv.edgeSet[size_t(ek)]) raisePoissonErrorf("[ERROR] Edge not set 5: %d / %d\n", s, 1 << d);
                            ends[b] = pv.edgeKey[size_t(ek)];
                        }
                    }
                    fe.add({ends[0], ends[1]});
                }
                cross.faceIsoEdges[size_t(fn)] = fe;
                cross.faceSet[size_t(fn)] = 1;
                handUpFaceEdges(i, kt, d, f, s, fe, false);
            }
        }
    }

    // The loops of a run of leaves, flat: vertices, and per loop its end in
    // them, whether it needs a barycentre and the end of its triangles.
    struct PlannedLoops {
        // Empty if planning succeeded. Worker threads only store the message; buildIsoPolygons
        // raises it on the calling thread.
        std::string error;
        std::vector<std::pair<int, cv::Point3f>> vertices;
        std::vector<std::array<int, 3>> triangles;
        struct Loop {
            int vertexEnd, triangleEnd;
            bool barycentre;
        };
        std::vector<Loop> loops;
    };

    // The leaves' loops only read the maps, so they are closed and planned
    // in parallel; the polygons are then added in sorted order, and those
    // that need a barycentre after the slab.
    void buildIsoPolygons(int d, int s) {
        PlaneValues &back = plane(d, s), &front = plane(d, s + 1);
        CrossValues& cross = slab(d, s);
        const Range r = slabCells(d, s);
        const PlaneTable& kt = plane(d, s + 1).table;
        constexpr int kRun = 256;
        // Rounds up, so 600 cells make three runs of 256, 256 and 88. planned_ only grows and
        // keeps its buffers; entries beyond `runs` may hold loops of another slab and are not
        // read.
        const int runs = (std::max(0, r.end - r.begin) + kRun - 1) / kRun;
        if (planned_.size() < size_t(runs)) planned_.resize(size_t(runs));
        parallelChunks(0, runs, 1, [&](int b, int e) {
            std::vector<IsoEdge> edges;
            std::vector<std::vector<uint64_t>> loops;
            for (int run = b; run < e; ++run) {
                PlannedLoops& out = planned_[size_t(run)];
                out.error.clear();
                out.vertices.clear();
                out.triangles.clear();
                out.loops.clear();
                for (int i = r.begin + run * kRun; i < std::min(r.end, r.begin + (run + 1) * kRun) && out.error.empty(); ++i)
                    if (kt.kind[size_t(i - kt.start)] & kLeafCell) planCell(node(i), i, d, back, front, cross, edges, loops, out);
            }
        });
        std::vector<std::pair<const PlannedLoops*, size_t>> waiting;
        for (int run = 0; run < runs; ++run) {
            const PlannedLoops& p = planned_[size_t(run)];
            int vertexStart = 0, triangleStart = 0;
            for (size_t l = 0; l < p.loops.size(); ++l) {
                const PlannedLoops::Loop& loop = p.loops[l];
                // A negative result means that the polygon was put off because it needs a new
                // vertex. It is committed in the second loop, which passes true as the last
                // argument.
                if (commitIsoPolygon(mesh_, p.vertices.data() + vertexStart, loop.vertexEnd - vertexStart, loop.barycentre,
                                     p.triangles.data() + triangleStart, loop.triangleEnd - triangleStart, nextVertexIndex_,
                                     false) < 0)
                    waiting.push_back({&p, l});
                vertexStart = loop.vertexEnd;
                triangleStart = loop.triangleEnd;
            }
            // Raised after the loops planned before the failure have been committed, and in the
            // order of the runs, so the first failing cell in sorted order is the one reported.
            if (!p.error.empty()) raisePoissonError(p.error);
        }
        // The pointers into planned_ remain valid, as it is not resized before these loops are
        // done.
        for (const auto& [p, l] : waiting) {
            const int vertexStart = l ? p->loops[l - 1].vertexEnd : 0, triangleStart = l ? p->loops[l - 1].triangleEnd : 0;
            const PlannedLoops::Loop& loop = p->loops[l];
            commitIsoPolygon(mesh_, p->vertices.data() + vertexStart, loop.vertexEnd - vertexStart, loop.barycentre,
                             p->triangles.data() + triangleStart, loop.triangleEnd - triangleStart, nextVertexIndex_, true);
        }
    }

    template <typename... A>
    static std::string format(const char* f, A... args) {
        char text[256];
        std::snprintf(text, sizeof(text), f, args...);
        return text;
    }

    // Collects the segments on the six faces of one leaf, closes them into loops and records the
    // loops in `out`. It writes only to its arguments, so many leaves can be planned at once. On
    // failure it sets out.error and returns, which also ends the run.
    void planCell(const RegularTreeNode* cell, int i, int d, PlaneValues& back, PlaneValues& front, CrossValues& cross,
                  std::vector<IsoEdge>& edges, std::vector<std::vector<uint64_t>>& loops, PlannedLoops& out) const {
        edges.clear();
        for (int f = 0; f < 6; ++f) {
            const IsoEdge* first = nullptr;
            const IsoEdge* last = nullptr;
            auto take = [&](const std::vector<char>& set, const std::vector<FaceIsoEdges>& own, int fn, const IsoMaps& m,
                            const char* fmt, const char* side) {
                if (set[size_t(fn)]) {
                    first = own[size_t(fn)].edges;
                    last = first + own[size_t(fn)].count;
                    return true;
                }
                // The face was left unset because the cell on its other side is refined. Its
                // segments are then the ones that finer leaves handed up under this face's key.
                const std::vector<IsoEdge>* list = m.faceEdges.find(keyOf(cell, CubeElement(2, f)));
                if (!list) {
                    out.error = format(fmt, i, side);
                    return false;
                }
                first = list->data();
                last = first + list->size();
                return true;
            };
            bool ok;
            if (f == 0)
                ok = take(back.faceSet, back.faceIsoEdges, back.table.faces[size_t(i - back.table.start)], back,
                          "[ERROR] Invalid faces 1: %d  %s\n", "back");
            else if (f == 5)
                ok = take(front.faceSet, front.faceIsoEdges, front.table.faces[size_t(i - front.table.start)], front,
                          "[ERROR] Invalid faces 1: %d  %s\n", "front");
            else
                ok = take(cross.faceSet, cross.faceIsoEdges, cross.table.faces[size_t(i - cross.table.start)][size_t(f - 1)],
                          cross, "[ERROR] Invalid faces 2: %d  %s\n", "cross");
            if (!ok) return;
            // Faces whose frame normal points into the cell run the other way round it.
            const bool reversed = f % 2 == 0;
            for (const IsoEdge* e = first; e != last; ++e) edges.push_back(reversed ? IsoEdge{e->end, e->start} : *e);
        }
        if (!closeLoops(cell, d, back, front, cross, edges, loops, out.error)) return;
        for (const auto& loop : loops) {
            const size_t first = out.vertices.size();
            // Vertices may come from finer cells and may have been filed with any of the three
            // maps, so the search goes through them in turn. If one is missing, the vertices
            // already pushed belong to no recorded loop and are not committed.
            for (uint64_t key : loop) {
                const KeyedVertex* v = back.vertices.find(key);
                if (!v) v = front.vertices.find(key);
                if (!v) v = cross.vertices.find(key);
                if (!v) {
                    out.error = "[ERROR] Couldn't find vertex in edge map\n";
                    return;
                }
                out.vertices.push_back({v->index, v->position});
            }
            const bool barycentre = planIsoPolygon(out.vertices.data() + first, int(loop.size()), out.triangles);
            // The ends are totals over the whole run, so a loop's data starts where the one before
            // it ended.
            out.loops.push_back({int(out.vertices.size()), int(out.triangles.size()), barycentre});
        }
    }

    // Turns the directed segments into closed loops of vertex keys, using up `edges`. From {A,B},
    // {B,C}, {C,A} it starts with the last: v is A, then B, then C, which closes the loop A, B, C.
    // Where no segment starts at v, it continues at the vertex paired with v on a split edge.
    bool closeLoops(const RegularTreeNode* cell, int d, const IsoMaps& back, const IsoMaps& front, const IsoMaps& cross,
                    std::vector<IsoEdge>& edges, std::vector<std::vector<uint64_t>>& loops, std::string& error) const {
        loops.clear();
        // Each step takes an iso-edge or jumps across a vertex pair; more
        // steps than that means the loop cannot close.
        const size_t limit = 2 * edges.size() + 2;
        while (!edges.empty()) {
            const IsoEdge start = edges.back();
            edges.pop_back();
            std::vector<uint64_t> loop;
            uint64_t v = start.end;
            while (v != start.start) {
                size_t k = 0;
                while (k < edges.size() && edges[k].start != v) ++k;
                const uint64_t* paired = nullptr;
                if (k == edges.size()) {
                    paired = back.pairs.find(v);
                    if (!paired) paired = front.pairs.find(v);
                    if (!paired) paired = cross.pairs.find(v);
                }
                if ((k == edges.size() && !paired) || loop.size() > limit) {
                    int o[3];
                    tree_.localOffset(cell, o);
                    error = format("[ERROR] Failed to close loop [%d: %d %d %d] | (%d): %lld\n", d - 1, o[0], o[1], o[2],
                                   cell->nodeData.nodeIndex, static_cast<long long>(v));
                    return false;
                }
                loop.push_back(v);
                if (paired) {
                    v = *paired;
                } else {
                    v = edges[k].end;
                    // Removes the used segment by moving the last one into its place. The end must
                    // be read first, as this overwrites it.
                    edges[k] = edges.back();
                    edges.pop_back();
                }
            }
            // The loop ends on reaching the first segment's start, which has not been stored yet.
            loop.push_back(start.start);
            loops.push_back(std::move(loop));
        }
        return true;
    }

    FEMTree& tree_;
    const std::vector<float>& solution_;
    const float iso_;
    CoredVectorMeshData& mesh_;
    const ElementTables& et_;
    // These have to be declared before support_ and wide_, whose constructors take R_, because
    // members are initialised in the order of declaration.
    const int M_, R_;
    NeighborKey<0, 1> support_;
    NeighborKey<1, 2> wide_;
    std::vector<float> coarse_;
    NodeEvaluator evaluator_;
    std::vector<Depth> depths_;
    int nextVertexIndex_ = 0;
    std::vector<int> queue_;
    // Points into the planes of depths_, so it is emptied by computeQueuedGradients before any
    // table is exchanged.
    std::vector<std::pair<PlaneValues*, int>> gradientQueue_;
    std::vector<PlannedLoops> planned_;
};

}  // namespace

// The extractor keeps references to its arguments and lives only for this call. New vertices and
// polygons are added to `mesh`.
void extractIsoSurface(FEMTree& tree, const std::vector<float>& solution, float isoValue, CoredVectorMeshData& mesh) {
    Extractor(tree, solution, isoValue, mesh).run();
}

// Extracts into a temporary mesh and copies out what is asked for; either output pointer may be
// null. Polygons are lists of indices into the vertices, in the order of the mesh.
void extractIsoMesh(std::vector<cv::Point3f>* outVertices, std::vector<std::vector<uint64_t>>* outPolygons, FEMTree& tree,
                    const std::vector<float>& solution, float isoValue, const std::array<float, 16>& m) {
    CoredVectorMeshData mesh;
    extractIsoSurface(tree, solution, isoValue, mesh);
    if (outVertices) {
        outVertices->resize(mesh.vertexCount());
        for (size_t i = 0; i < mesh.vertexCount(); ++i) {
            const cv::Point3f& p = mesh.vertex(i);
            float q[3];
            // The matrix is stored by columns, with the translation in m[12] to m[14]. An identity
            // with m[12] = 2 moves (1, 0, 0) to (3, 0, 0). Entries 3, 7, 11 and 15 are not read,
            // so the transform is affine.
            for (int r = 0; r < 3; ++r) q[r] = m[size_t(r)] * p.x + m[size_t(4 + r)] * p.y + m[size_t(8 + r)] * p.z + m[size_t(12 + r)];
            (*outVertices)[i] = cv::Point3f(q[0], q[1], q[2]);
        }
    }
    if (outPolygons) {
        // Clearing before the resize empties the inner lists as well; otherwise the indices would
        // be appended to those of an earlier call.
        outPolygons->clear();
        outPolygons->resize(mesh.polygonCount());
        for (size_t i = 0; i < mesh.polygonCount(); ++i) {
            const auto [first, last] = mesh.polygon(i);
            auto& out = (*outPolygons)[i];
            out.reserve(size_t(last - first));
            for (const int* v = first; v != last; ++v) out.push_back(static_cast<uint64_t>(*v));
        }
    }
}

}  // namespace velkora::poisson
