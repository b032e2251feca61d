#include "velkora/mesh/mesh_simplifier.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"

#include "velkora/mesh/spin_team.h"

namespace velkora {
namespace {

// A collapse leaves a few dozen costs to update. Waking the pool's threads costs about
// as much as that, so the updates go to a small team that stays awake between them; a
// handful is cheaper on the calling thread. The rare long lists go to the team as well:
// the pool's threads, once woken, keep yielding on the cores the team spins on. The
// caller sifts while the helpers compute, and waits for them less the more there are;
// twelve threads leave a fifth of a 15-core machine to others. Without the team, the
// caller updates alone: a pool's stripe whose thread has lost its core would hold it up.
constexpr int kTeamThreads = 12;
constexpr int kTeamMeshVertices = 4096;
constexpr int kTeamUpdate = 8;
constexpr int kCallerShare = 2;

// A helper that loses its core in the middle of a cost or a relink holds the caller up
// for a time slice, against microseconds when all keep up. After such a wait the caller
// works alone for a number of updates, twice as many each time it happens again before
// the team has kept up for kPacingRecovery updates.
constexpr std::chrono::microseconds kHeldUp{200};
constexpr int kPacingFirstPause = 64, kPacingLongestPause = 1 << 15, kPacingRecovery = 512;

class TeamPacing {
public:
    // Whether the next update may use the team; counts the update.
    bool next() {
        if (pause_ == 0) return true;
        --pause_;
        return false;
    }
    void report(bool heldUp) {
        if (heldUp) {
            pause_ = window_;
            window_ = std::min(2 * window_, kPacingLongestPause);
            kept_ = 0;
        } else if (++kept_ == kPacingRecovery) {
            window_ = std::max(window_ / 2, kPacingFirstPause);
            kept_ = 0;
        }
    }

private:
    int pause_ = 0, window_ = kPacingFirstPause, kept_ = 0;
};

bool heldUpSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start > kHeldUp;
}

// Processors that no other runnable thread of the machine wants right now (this thread
// counted as idle): a team's helpers on busy processors lose their cores in the middle
// of an update and hold the caller up for a time slice each time. Without /proc, all.
int idleProcessors() {
    const int online = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::ifstream stat("/proc/stat");
    std::string key;
    long running = 0;
    while (stat >> key)
        if (key == "procs_running") {
            if (!(stat >> running)) return online;
            return static_cast<int>(std::max(0L, std::min<long>(online, online - running + 1)));
        } else {
            stat.ignore(1 << 20, '\n');
        }
    return online;
}

// Processors this process may run on. A level's full cost pass only reads the links, so
// its stripes may go to busy processors too: a thread there still gets its share of a
// core, and the pass waits at its end for at most the stripes of threads that lost it.
int allowedProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

size_t commonNeighbours(const SimplifierVertex& a, const SimplifierVertex& b) {
    size_t common = 0;
    for (int w : a.neighbours) common += b.neighbours.contains(w);
    return common;
}

// The next top's record came in during the collapse: the lines its own collapse reads
// are asked for now.
void prefetchFan(const SimplifierState& state, int u) {
    const SimplifierVertex& record = state.vertices[u];
    for (int w : record.neighbours) prefetchLine(&state.vertices[w]);
    for (int t : record.triangles) prefetchLine(&state.triangles[t]);
    if (record.target >= 0) prefetchSimplifierVertex(state, record.target);
}

// Output blocks: their layout does not depend on the thread count, so neither do the
// offsets each block writes at.
constexpr int kOutputBlock = 16384;

// First output position of every block of [0, n) and the total, from a count of the
// kept items of each block.
template <typename Keep>
std::vector<size_t> outputOffsets(int n, double nstripes, Keep keep) {
    const int blocks = (n + kOutputBlock - 1) / kOutputBlock;
    std::vector<size_t> offsets(blocks + 1, 0);
    parallelFor(cv::Range(0, blocks), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            size_t kept = 0;
            for (int i = b * kOutputBlock; i < std::min(n, (b + 1) * kOutputBlock); ++i) kept += keep(i);
            offsets[b + 1] = kept;
        }
    }, nstripes);
    for (int b = 0; b < blocks; ++b) offsets[b + 1] += offsets[b];
    return offsets;
}

// Writes the level's surviving vertices, in record order, and triangles, in face order.
void writeLevel(SimplifierState& state, double nstripes, std::vector<cv::Point3f>& vertices,
                std::vector<std::vector<size_t>>& faces, std::vector<cv::Point3f>* normals,
                std::vector<size_t>* indices) {
    std::vector<SimplifierVertex>& records = state.vertices;
    const std::vector<SimplifierTriangle>& triangles = state.triangles;
    const int vertexCount = static_cast<int>(records.size());
    const std::vector<size_t> vertexOffsets =
        outputOffsets(vertexCount, nstripes, [&](int i) { return !records[i].isRemoved(); });
    vertices.resize(vertexOffsets.back());
    if (normals) normals->resize(vertexOffsets.back());
    if (indices) indices->resize(vertexOffsets.back());
    parallelFor(cv::Range(0, static_cast<int>(vertexOffsets.size()) - 1), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            size_t o = vertexOffsets[b];
            for (int i = b * kOutputBlock; i < std::min(vertexCount, (b + 1) * kOutputBlock); ++i) {
                SimplifierVertex& v = records[i];
                if (v.isRemoved()) continue;
                v.outputIndex = static_cast<int>(o);
                vertices[o] = v.position;
                if (indices) (*indices)[o] = static_cast<size_t>(v.id);
                if (normals) {
                    cv::Point3f sum(0.f, 0.f, 0.f);
                    for (int t : v.triangles) sum += simplifierTriangleNormal(state, triangles[t]);
                    // A vertex no face uses gets 0 * inf: NaN, a missing normal.
                    const double scale =
                        1.0 / std::sqrt(double(sum.x) * sum.x + double(sum.y) * sum.y + double(sum.z) * sum.z);
                    (*normals)[o] = cv::Point3f(float(sum.x * scale), float(sum.y * scale), float(sum.z * scale));
                }
                ++o;
            }
        }
    }, nstripes);

    const int triangleCount = static_cast<int>(triangles.size());
    const std::vector<size_t> faceOffsets =
        outputOffsets(triangleCount, nstripes, [&](int t) { return !triangles[t].isRemoved(); });
    faces.resize(faceOffsets.back());
    parallelFor(cv::Range(0, static_cast<int>(faceOffsets.size()) - 1), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            size_t o = faceOffsets[b];
            for (int t = b * kOutputBlock; t < std::min(triangleCount, (b + 1) * kOutputBlock); ++t) {
                const int* c = triangles[t].corners;
                if (c[0] < 0) continue;
                faces[o++] = {size_t(records[c[0]].outputIndex), size_t(records[c[1]].outputIndex),
                              size_t(records[c[2]].outputIndex)};
            }
        }
    }, nstripes);
}

// While its cost is recomputed, a listed entry's copy holds a signalling NaN whose
// payload is its list index plus one: no cost arithmetic yields one, so a comparison
// tells a listed entry, and where its new cost comes from, by the copy alone.
constexpr uint32_t kListedBits = 0x7f800000u, kListedMask = 0xffc00000u;
constexpr int kMostListed = (1 << 22) - 1;

float listedMark(int i) {
    const uint32_t bits = kListedBits | uint32_t(i + 1);
    float mark;
    std::memcpy(&mark, &bits, sizeof mark);
    return mark;
}

// The list index of a listed copy, -1 for a cost.
int listedIndex(float cost) {
    uint32_t bits;
    std::memcpy(&bits, &cost, sizeof bits);
    return (bits & kListedMask) == kListedBits ? int(bits & ~kListedMask) - 1 : -1;
}

// The heap ordered by moving each entry up in turn once every entry's copy of its cost
// is current: the copies are read instead of the vertex records.
void buildHeapFromCopies(SimplifierState& state) {
    for (int p = 0; p < static_cast<int>(state.heap.size()); ++p) siftUp(state, p, state.heap[p].cost);
}

// The heap entry at p with the given cost moved up or down into place, as siftUp then
// siftDown would, the others' costs read through costOf.
template <typename CostOf>
void siftEntry(SimplifierState& state, int p, float cost, CostOf costOf) {
    SimplifierHeapEntry* heap = state.heap.data();
    int* positions = state.heapPositions.data();
    const SimplifierHeapEntry entry{cost, heap[p].id};
    bool moved = false;
    while (p > 0) {
        const int parent = (p - 1) / 2;
        if (!(costOf(heap[parent]) > entry.cost)) break;
        heap[p] = heap[parent];
        positions[heap[p].id] = p;
        p = parent;
        moved = true;
    }
    if (!moved) {
        const int size = static_cast<int>(state.heap.size());
        for (;;) {
            const int left = 2 * p + 1, right = 2 * p + 2;
            if (left >= size) break;
            const float leftCost = costOf(heap[left]);
            const float rightCost = right < size ? costOf(heap[right]) : leftCost;
            const bool toRight = right < size && !(rightCost > leftCost);
            const int child = toRight ? right : left;
            if (!(entry.cost > (toRight ? rightCost : leftCost))) break;
            heap[p] = heap[child];
            positions[heap[p].id] = p;
            p = child;
        }
    }
    heap[p] = entry;
    positions[entry.id] = p;
}

// Costs the caller computed itself for indices a helper had claimed but not finished.
struct CallerCosts {
    std::vector<SimplifierCost> value;
    std::vector<uint8_t> have;
};

// Recomputes the costs of the dirty list on the caller and the team's helpers and
// sifts each into the heap, in list order, as soon as it is in: the heap moves are
// those of sifting after all costs are in, since an entry still to be sifted is
// compared by its new cost. The list holds at most kMostListed vertices. Returns
// whether a helper held the caller up at the end.
bool siftWhileTeamComputes(const SimplifierSettings& settings, SimplifierState& state, SpinTeam& team,
                           const std::vector<int>& dirtyList, std::vector<uint8_t>& dirtyFlags,
                           SimplifierCostSlots& slots, CallerCosts& callerCosts, float curvatureBias,
                           uint32_t stamp) {
    const int count = static_cast<int>(dirtyList.size());
    const int stride = std::max(team.helpers(), 1);
    const int own = std::min(count, kCallerShare);
    slots.reserve(count - own);
    callerCosts.value.resize(count - own);
    callerCosts.have.assign(count - own, 0);
    const StampedEdgeCostBody body(settings, state, dirtyList, own, curvatureBias, stamp, stride, slots);
    team.start(count - own, body);
    // Each entry's copy is marked, and the parent and first child it is compared with
    // are asked for while the costs are still being computed.
    const int heapSize = static_cast<int>(state.heap.size());
    for (int i = 0; i < count; ++i) {
        const int p = state.heapPositions[dirtyList[i]];
        state.heap[p].cost = listedMark(i);
        if (2 * p + 1 < heapSize) prefetchLine(&state.heap[2 * p + 1]);
        prefetchLine(&state.heap[(p - 1) / 2]);
    }
    // The helpers take a microsecond or two to set out, and every sift waits for the
    // first entry: the caller computes the first few itself, into their records and
    // heap copies, which then hold the new costs instead of the mark.
    try {
        for (int i = 0; i < own; ++i) computeEdgeCost(settings, state, dirtyList[i], curvatureBias);
    } catch (...) {
        team.finish();  // the helpers are done with the body before it goes
        throw;
    }
    // A cost a sift needs before any helper has set out on it is computed here: its
    // helper may still be several costs away from it. One a helper has set out on but
    // not finished is computed here as well, into a place of the caller's: the helper
    // may have lost its core.
    auto newCost = [&](int i) {
        if (i < own) return state.vertices[dirtyList[i]].cost;
        const int j = i - own;
        const SimplifierCostSlots::Slot& slot = slots[j];
        if (callerCosts.have[j]) return callerCosts.value[j].cost;
        if (loadCostStamp(slot) != stamp) {
            try {
                if (!body.runIfUnclaimed(j) && loadCostStamp(slot) != stamp) {
                    callerCosts.value[j] = body.compute(j);
                    callerCosts.have[j] = 1;
                    return callerCosts.value[j].cost;
                }
            } catch (...) {
                team.finish();
                throw;
            }
        }
        return slot.value.cost;
    };
    auto costOf = [&](const SimplifierHeapEntry& e) {
        const int i = listedIndex(e.cost);
        return i >= 0 ? newCost(i) : e.cost;
    };
    for (int i = 0; i < count; ++i) {
        const int v = dirtyList[i];
        const float c = newCost(i);
        dirtyFlags[v] = 0;
        siftEntry(state, state.heapPositions[v], c, costOf);
    }
    // Every cost is in; what is left is to let helpers still inside a cost leave.
    const auto waitStart = std::chrono::steady_clock::now();
    team.finish();
    const bool heldUp = heldUpSince(waitStart);
    // The records are written once the helpers, which read them, are done.
    for (int i = own; i < count; ++i) {
        SimplifierVertex& record = state.vertices[dirtyList[i]];
        const SimplifierCost& c = callerCosts.have[i - own] ? callerCosts.value[i - own] : slots[i - own].value;
        record.cost = c.cost;
        record.target = c.target;
    }
    return heldUp;
}

// Collapses whose links are redone on the team's helpers while the caller goes on with
// the heap and the next collapses. A collapse changes only the records of its vertex
// and of its neighbours, which stay listed as dirty until the next update: a collapse
// whose vertex and neighbours are all clean touches nothing that one in flight
// touches. Cost updates and the output read the records only once all are done.
class RelinkQueue : public cv::ParallelLoopBody {
public:
    explicit RelinkQueue(SimplifierState& state) : state_(state), tasks_(kCapacity) {}
    RelinkQueue(const RelinkQueue&) = delete;
    RelinkQueue& operator=(const RelinkQueue&) = delete;
    // A caller that throws meanwhile still has the helpers leave before the state goes.
    ~RelinkQueue() override {
        try {
            stop();
        } catch (...) {
        }
    }

    // Has the team's helpers serve the queue until stop, started anew after endPushes.
    void serve(SpinTeam& team) {
        if (team_ && !stopped_.load(std::memory_order_relaxed)) return;
        stop();
        stopped_.store(false, std::memory_order_relaxed);
        team_ = &team;
        team.start(team.helpers(), *this);
    }

    void push(int u, int v) {
        const uint32_t t = published_.load(std::memory_order_relaxed);
        // A slot is written again only once every collapse before it is done.
        if (t - drained_ == kCapacity) drain();
        tasks_[t % kCapacity] = {u, v};
        published_.store(t + 1, std::memory_order_release);
        work_.wake();
    }

    // Returns once every collapse pushed is relinked, relinking some itself meanwhile;
    // rethrows the first exception one raised.
    void drain() {
        waitForAll();
        if (team_ && team_->failed()) stop();
    }

    // Once nothing more will be pushed before the next stop: helpers with nothing left
    // leave meanwhile, and the stop then waits for none of them.
    void endPushes() {
        stopped_.store(true, std::memory_order_release);
        work_.wake();
    }

    // Whether a wait for the collapses in flight took long since the last call.
    bool takeHeldUp() {
        const bool heldUp = heldUp_;
        heldUp_ = false;
        return heldUp;
    }

    void stop() {
        if (!team_) return;
        endPushes();
        waitForAll();
        SpinTeam* team = team_;
        team_ = nullptr;
        team->finish();  // rethrows what a helper's relink raised
    }

    void operator()(const cv::Range&) const override {
        for (;;) {
            if (runNext()) continue;
            // Every collapse is pushed before the stop, so one seen after it is the last.
            if (stopped_.load(std::memory_order_acquire) &&
                taken_.load(std::memory_order_acquire) == published_.load(std::memory_order_acquire))
                return;
            work_.wait([this] {
                return stopped_.load(std::memory_order_acquire) ||
                       taken_.load(std::memory_order_acquire) != published_.load(std::memory_order_acquire);
            });
        }
    }

private:
    static constexpr uint32_t kCapacity = 1024;
    struct Task {
        int u, v;
    };

    // Relinks the oldest collapse nobody has taken; false when there is none. One that
    // throws still counts as done: the team keeps a helper's exception for the caller,
    // and the others go on with the queue.
    bool runNext() const {
        uint32_t t = taken_.load(std::memory_order_acquire);
        if (t == published_.load(std::memory_order_acquire)) return false;
        if (!taken_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel)) return true;
        const Task task = tasks_[t % kCapacity];
        try {
            prefetchCollapse(state_, task.u, task.v);
            relinkCollapse(state_, task.u, task.v);
        } catch (...) {
            finished_.fetch_add(1, std::memory_order_release);
            done_.wake();
            throw;
        }
        finished_.fetch_add(1, std::memory_order_release);
        done_.wake();
        return true;
    }

    void waitForAll() {
        const uint32_t end = published_.load(std::memory_order_relaxed);
        if (finished_.load(std::memory_order_acquire) != end) {
            const auto start = std::chrono::steady_clock::now();
            done_.wait([&] { return finished_.load(std::memory_order_acquire) == end; },
                       [this] {
                           if (!runNext()) spinPause();
                       });
            heldUp_ |= heldUpSince(start);
        }
        drained_ = end;
    }

    SimplifierState& state_;
    std::vector<Task> tasks_;
    SpinTeam* team_ = nullptr;
    uint32_t drained_ = 0;  // the caller's: every collapse before it is done
    bool heldUp_ = false;   // the caller's
    alignas(64) std::atomic<uint32_t> published_{0};
    alignas(64) mutable std::atomic<uint32_t> taken_{0};
    alignas(64) mutable std::atomic<uint32_t> finished_{0};
    std::atomic<bool> stopped_{false};
    mutable SpinWaiter work_;  // helpers waiting for a collapse
    mutable SpinWaiter done_;  // the caller waiting for the collapses in flight
};

}  // namespace

void simplifyMesh(const SimplifierSettings& settings, const std::vector<cv::Point3f>& vertices,
                  std::vector<float> verticesWeights, const std::vector<std::vector<size_t>>& faces,
                  const std::vector<SimplificationLevel>& levels, std::vector<std::vector<cv::Point3f>>& outVertices,
                  std::vector<std::vector<std::vector<size_t>>>& outFaces,
                  std::vector<std::vector<cv::Point3f>>* outNormals, std::vector<std::vector<size_t>>* outVertexIndices,
                  const std::vector<std::vector<cv::Point2d>>* uvMapping) {
    LOG(INFO) << "Simplification...";
    VK_CHECK_EQ(verticesWeights.size(), vertices.size());
    // This may run on a worker thread while another thread relies on the library's
    // thread count, so the loops are limited by their stripes instead.
    const int threads = cv::getNumThreads();
    const int stripes = settings.maxThreads > 0 ? std::min(threads, settings.maxThreads) : threads;
    // On a busy machine the loops take no more stripes than there are idle processors: a
    // stripe whose thread has lost its core holds its loop up, and every part of the
    // links reads all faces.
    const bool busyMatters = stripes > 1 && vertices.size() >= size_t(kTeamMeshVertices);
    auto stripesBeside = [&](int idle) { return double(std::max(1, std::min(stripes, idle))); };
    double nstripes = busyMatters ? stripesBeside(idleProcessors()) : stripes > 0 ? double(stripes) : -1.0;
    const double fullPassStripes = busyMatters ? stripesBeside(allowedProcessors()) : nstripes;
    SimplifierState state;
    buildSimplifierState(vertices, verticesWeights, faces, uvMapping, state, nstripes);

    outFaces.clear();
    outFaces.resize(levels.size());
    outVertices.clear();
    outVertices.resize(levels.size());
    if (outNormals) {
        outNormals->clear();
        outNormals->resize(levels.size());
    }
    if (outVertexIndices) {
        outVertexIndices->clear();
        outVertexIndices->resize(levels.size());
    }
    size_t faceCount = 0;
    for (const auto& t : state.triangles) faceCount += !t.isRemoved();

    const int vertexCount = static_cast<int>(state.vertices.size());
    std::vector<uint8_t> dirtyFlags(state.vertices.size(), 0);
    SimplifierCostSlots slots;
    CallerCosts callerCosts;
    TeamPacing pacing;
    std::vector<int> dirtyList;
    const float maxFloat = std::numeric_limits<float>::max();
    std::unique_ptr<SpinTeam> team;
    uint32_t stamp = 0;
    RelinkQueue relinks(state);  // after the team: the helpers leave it before the team goes
    bool teamOn = false;         // whether the team helps until the next update

    for (size_t l = 0; l < levels.size(); ++l) {
        const SimplificationLevel& level = levels[l];
        parallelFor(cv::Range(0, vertexCount), ComputeEdgeCostBody(settings, state, level.curvatureBias),
                    fullPassStripes);
        buildHeapFromCopies(state);
        // Started only now: spinning helpers would slow the pool's first cost pass.
        if (!team && stripes > 1 && vertexCount >= kTeamMeshVertices) {
            const int idle = idleProcessors();
            const int helpers = std::min({stripes, kTeamThreads, idle}) - 1;
            if (helpers > 0) team = std::make_unique<SpinTeam>(helpers);
            teamOn = team != nullptr;
            nstripes = stripesBeside(idle);
        }

        const size_t threshold = faceCount / 100;
        dirtyList.clear();
        dirtyList.reserve(static_cast<size_t>(1.1 * double(threshold)));
        std::fill(dirtyFlags.begin(), dirtyFlags.end(), 0);
        size_t failures = 0;

        while (faceCount > level.targetFaceCount && vertexCount > 0) {
            SimplifierVertex* top = &state.vertices[state.heap[0].id];
            if (faceCount <= level.costLimitFaceCount && !(top->cost < level.maxCost)) break;

            // Costs near a collapse are recomputed lazily, together and in parallel.
            if (dirtyFlags[top->id] || dirtyList.size() > threshold) {
                const int count = static_cast<int>(dirtyList.size());
                if (team) teamOn = pacing.next();
                if (teamOn && count >= kTeamUpdate && count <= kMostListed) {
                    relinks.stop();
                    const bool heldUp = siftWhileTeamComputes(settings, state, *team, dirtyList, dirtyFlags, slots,
                                                              callerCosts, level.curvatureBias, ++stamp);
                    pacing.report(heldUp || relinks.takeHeldUp());
                } else {
                    relinks.drain();
                    if (teamOn) pacing.report(relinks.takeHeldUp());
                    UpdateEdgeCostBody(settings, state, dirtyList, level.curvatureBias)(cv::Range(0, count));
                    for (int v : dirtyList) prefetchLine(&state.heap[state.heapPositions[v]]);
                    for (int v : dirtyList) {
                        dirtyFlags[v] = 0;
                        const int p = state.heapPositions[v];
                        if (!siftUp(state, p)) siftDown(state, p);
                    }
                }
                dirtyList.clear();
            }
            top = &state.vertices[state.heap[0].id];
            // Once this vertex is gone, one of the root's children comes to the top.
            for (int p = 1; p <= 2 && p < vertexCount; ++p) prefetchSimplifierVertex(state, state.heap[p].id);

            if (top->target >= 0 && !state.vertices[top->target].isRemoved()) {
                // The top is clean here, so no collapse in flight touches its record; one
                // may touch a neighbour's.
                bool apart = teamOn && team->helpers() > 0;
                if (apart)
                    for (int w : top->neighbours) apart &= !dirtyFlags[w];
                if (!apart) relinks.drain();
                const SimplifierVertex* v2 = &state.vertices[top->target];
                const size_t common = commonNeighbours(*top, *v2);
                bool allowed;
                if (top->isBorder()) {
                    VK_CHECK(v2->deleted & 2);
                    allowed = common == 1;
                } else {
                    // Exactly the edge's two faces go, so the surface stays manifold.
                    allowed = common == 2;
                }
                if (allowed) {
                    if (apart) {
                        sinkAndListCollapsed(state, top->id, dirtyFlags, dirtyList);
                        // With the next top dirty an update follows, which waits for these
                        // links: the caller has them sooner than a helper yet to see them.
                        if (dirtyFlags[state.heap[0].id]) {
                            relinks.endPushes();
                            prefetchCollapse(state, top->id, v2->id);
                            relinkCollapse(state, top->id, v2->id);
                        } else {
                            relinks.serve(*team);
                            relinks.push(top->id, v2->id);
                        }
                    } else {
                        collapseVertex(settings, state, top->id, v2->id, dirtyFlags, dirtyList);
                    }
                    // A dirty vertex's record may be in flight.
                    if (!dirtyFlags[state.heap[0].id]) prefetchFan(state, state.heap[0].id);
                    faceCount -= std::min(common, faceCount);
                    failures = 0;
                    continue;
                }
            }

            // Refused: raise the cost until another vertex comes first. A NaN cost
            // would never move, so it stops the level like an infinite one.
            if (failures >= faceCount || !(top->cost < maxFloat)) {
                LOG(ERROR) << "Simplification stopped!";
                break;
            }
            ++failures;
            const int topId = top->id;
            bool stopped = false;
            while (state.heap[0].id == topId) {
                top->cost = top->cost * settings.refusedCostFactor + settings.epsilon;
                siftDown(state, 0);
                if (state.heap[0].id == topId && !std::isfinite(top->cost)) {
                    stopped = true;
                    break;
                }
            }
            if (stopped) {
                LOG(ERROR) << "Simplification stopped!";
                break;
            }
        }

        relinks.stop();
        writeLevel(state, nstripes, outVertices[l], outFaces[l], outNormals ? &(*outNormals)[l] : nullptr,
                   outVertexIndices ? &(*outVertexIndices)[l] : nullptr);
    }
    LOG(INFO) << "done.";
}

}  // namespace velkora
