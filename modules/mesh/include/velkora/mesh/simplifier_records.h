#pragma once
// Working records of the progressive simplifier: vertices and triangles linked by
// index, the collapse cost, the half-edge collapse and the indexed cost heap.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/mesh/simplifier_id_list.h"

namespace velkora {

struct SimplifierSettings {
    SimplifierSettings(bool disableSliverPriority, float sliverThreshold, int maxThreads);

    bool disableSliverPriority;  // false: collapses that remove slivers are favoured
    float sliverThreshold;       // excess ratio below which a sliver lowers the cost
    float refusedCostFactor;     // 2: growth of a refused vertex's cost
    float epsilon;               // 1e-20: shortest accepted normal, sliver floor, refusal addend
    int maxThreads;              // most parallel stripes of the cost loops
};

// 128 bytes on two cache lines: the first holds what a neighbour's cost reads (position,
// flags, neighbours), the second the vertex's own triangles and bookkeeping.
struct alignas(64) SimplifierVertex {
    enum Flags : uint32_t { kRemoved = 1, kBorder = 2 };

    cv::Point3f position;
    uint32_t deleted = 0;
    int id = 0;           // index in the input arrays and in the record array
    bool onSeam = false;  // carries more than one distinct UV
    SimplifierIdList neighbours;  // vertex ids, symmetric, no duplicates
    SimplifierIdList triangles;   // live triangles with this vertex as a corner
    int outputIndex = 0;
    float cost = -1.f;
    int target = -1;  // neighbour to collapse into, -1 for none
    float weight = 1.f;

    bool isBorder() const { return (deleted & kBorder) != 0; }
    bool isRemoved() const { return (deleted & kRemoved) != 0; }
};
static_assert(sizeof(SimplifierVertex) == 128, "a vertex record spans two cache lines");

// Four to a cache line: a cost reads the corners of a vertex's triangles, which lie
// close together in the array. The normal is only needed for the output, where it is
// computed from the corners.
struct alignas(16) SimplifierTriangle {
    int corners[3] = {-1, -1, -1};  // corners[0] == -1 once removed
    bool isRemoved() const { return corners[0] < 0; }
};

// A heap entry carries a copy of its vertex's cost, so that sifting compares entries
// side by side in the heap instead of reaching into a vertex record at every step.
struct SimplifierHeapEntry {
    float cost;
    int id;
};

// The heap positions sit apart from the vertex records: every heap move writes one,
// and in a dense array of their own they stay in the cache.
struct SimplifierState {
    std::vector<SimplifierVertex> vertices;
    std::vector<SimplifierTriangle> triangles;
    std::vector<SimplifierHeapEntry> heap;  // a binary min-heap on cost
    std::vector<int> heapPositions;         // per vertex, its entry in heap
};

// (c1 - c0) x (c2 - c0) of triangle t, not normalised.
inline cv::Point3f simplifierTriangleNormal(const SimplifierState& state, const SimplifierTriangle& t) {
    const cv::Point3f& p0 = state.vertices[t.corners[0]].position;
    return (state.vertices[t.corners[1]].position - p0).cross(state.vertices[t.corners[2]].position - p0);
}

// Asks for the cache line at p. The compiler may drop a loop of __builtin_prefetch as
// having no effect; this one it keeps.
inline void prefetchLine(const void* p) {
#if defined(__x86_64__) && defined(__GNUC__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// Asks for the cache line at p to be written: a line the team's helpers have read is
// then taken from them while other work goes on, instead of at the store.
inline void prefetchLineForWrite(const void* p) {
#if defined(__x86_64__) && defined(__GNUC__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

// Asks for both cache lines of vertex u's record ahead of its use.
inline void prefetchSimplifierVertex(const SimplifierState& state, int u) {
    const char* record = reinterpret_cast<const char*>(&state.vertices[u]);
    prefetchLine(record);
    prefetchLine(record + 64);
}

// Records, links, border flags and (with uvMapping) seam flags from plain arrays; the
// first three indices of each face are used. Loops use at most nstripes stripes (-1:
// the library's choice); the records do not depend on it.
void buildSimplifierState(const std::vector<cv::Point3f>& vertices, const std::vector<float>& verticesWeights,
                          const std::vector<std::vector<size_t>>& faces,
                          const std::vector<std::vector<cv::Point2d>>* uvMapping, SimplifierState& state,
                          double nstripes = -1.0);

// Sets vertex u's cost and target from its neighbourhood; writes only u and the cost
// copy in u's heap entry.
void computeEdgeCost(const SimplifierSettings& settings, SimplifierState& state, int u, float curvatureBias);

// Collapses u into its neighbour v (v keeps its position); u's neighbours are flagged
// dirty and listed once. The same as prefetchCollapse, sinkAndListCollapsed and
// relinkCollapse in turn.
void collapseVertex(const SimplifierSettings& settings, SimplifierState& state, int u, int v,
                    std::vector<uint8_t>& dirtyFlags, std::vector<int>& dirtyList);

// The parts of a collapse. sinkAndListCollapsed moves u's heap entry to the bottom and
// lists its neighbours; it reads u's neighbours and writes only the heap, u's cost and
// the dirty flags and list. relinkCollapse does the rest: it reads and writes only the
// records of u and of its neighbours, and the triangles of those, so two collapses whose
// vertices and neighbours are all different may be relinked on two threads at once.
void prefetchCollapse(const SimplifierState& state, int u, int v);
void sinkAndListCollapsed(SimplifierState& state, int u, std::vector<uint8_t>& dirtyFlags,
                          std::vector<int>& dirtyList);
void relinkCollapse(SimplifierState& state, int u, int v);

// The steps of a collapse.
void removeTriangle(SimplifierState& state, int triangle);
void unlinkIfNoSharedTriangle(SimplifierState& state, int a, int b);
void replaceTriangleCorner(SimplifierState& state, int triangle, int u, int v);

// Heap moves; siftUp returns whether the entry moved. The moved entry's cost is taken
// from its vertex (or given), every other entry's copy must be current. Equal costs
// never move, and of two equal children siftDown descends to the right one.
bool siftUp(SimplifierState& state, int position);
bool siftUp(SimplifierState& state, int position, float cost);
void siftDown(SimplifierState& state, int position);

class ComputeEdgeCostBody : public cv::ParallelLoopBody {
public:
    ComputeEdgeCostBody(const SimplifierSettings& settings, SimplifierState& state, float curvatureBias)
        : settings_(settings), state_(state), curvatureBias_(curvatureBias) {}
    void operator()(const cv::Range& range) const override;

private:
    const SimplifierSettings& settings_;
    SimplifierState& state_;
    float curvatureBias_;
};

class UpdateEdgeCostBody : public cv::ParallelLoopBody {
public:
    UpdateEdgeCostBody(const SimplifierSettings& settings, SimplifierState& state, const std::vector<int>& dirtyList,
                       float curvatureBias)
        : settings_(settings), state_(state), dirtyList_(dirtyList), curvatureBias_(curvatureBias) {}
    void operator()(const cv::Range& range) const override;

private:
    const SimplifierSettings& settings_;
    SimplifierState& state_;
    const std::vector<int>& dirtyList_;
    float curvatureBias_;
};

// A vertex's collapse cost and target.
struct SimplifierCost {
    float cost;
    int target;
};

// Costs of a dirty list computed on a team, by list index, with the update they belong
// to. Each slot has a line of its own: the caller reads it once, after the one thread
// that writes it is done with it, and a helper never writes the vertex records the
// caller reads next.
class SimplifierCostSlots {
public:
    struct alignas(64) Slot {
        SimplifierCost value;
        uint32_t stamp;  // stored with release order once value is in
        uint32_t claim;  // the update of the thread that took this index, exchanged
    };

    // Room for indices [0, count); slots kept keep their stamps and claims.
    void reserve(int count);
    Slot& operator[](int i) { return slots_[i]; }

private:
    std::vector<Slot> slots_;
};

// The stamp of a slot, read with acquire order: once it is a body's, so is its value.
inline uint32_t loadCostStamp(const SimplifierCostSlots::Slot& slot) {
    return __atomic_load_n(&slot.stamp, __ATOMIC_ACQUIRE);
}

// The costs of a dirty list from position first on, for a team's helpers while the
// caller sifts them into the heap one by one: index i is position first + i, and its
// cost goes to slot i, with the stamp; the records are left to the caller. A helper
// runs indices stride apart, and the inputs of the ones a step and two steps on are
// fetched ahead. Whoever claims an index first computes it: a sift may need a cost
// that its helper would only come to microseconds later, and the caller then takes it.
class StampedEdgeCostBody : public cv::ParallelLoopBody {
public:
    StampedEdgeCostBody(const SimplifierSettings& settings, const SimplifierState& state,
                        const std::vector<int>& dirtyList, int first, float curvatureBias, uint32_t stamp,
                        int stride, SimplifierCostSlots& slots)
        : settings_(settings),
          state_(state),
          dirtyList_(dirtyList),
          first_(first),
          curvatureBias_(curvatureBias),
          stamp_(stamp),
          stride_(stride),
          slots_(slots) {}
    void operator()(const cv::Range& range) const override;
    // Computes index i on the calling thread unless another thread has claimed it;
    // whether it did.
    bool runIfUnclaimed(int i) const;
    // Index i's cost, computed on the calling thread and left out of the slots: for a
    // caller that would otherwise wait for the thread that claimed it. Costs depend on
    // the records alone, so it is the one that thread writes.
    SimplifierCost compute(int i) const;

private:
    const SimplifierSettings& settings_;
    const SimplifierState& state_;
    const std::vector<int>& dirtyList_;
    int first_;
    float curvatureBias_;
    uint32_t stamp_;
    int stride_;
    SimplifierCostSlots& slots_;
};

}  // namespace velkora
