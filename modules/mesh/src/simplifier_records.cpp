#include "velkora/mesh/simplifier_records.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "face_index_check.h"
#include "velkora/core/parallel.h"

namespace velkora {
namespace {

// Replaces the first occurrence of v by the last entry; false when v is absent.
bool eraseFirst(SimplifierIdList& list, int v) {
    const int k = list.find(v);
    if (k < 0) return false;
    list[k] = list.back();
    list.pop_back();
    return true;
}

float length(const cv::Point3f& p) {
    return static_cast<float>(std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z));
}

int cornerOf(const SimplifierTriangle& t, int v) {
    for (int k = 0; k < 3; ++k)
        if (t.corners[k] == v) return k;
    return -1;
}

// ((1 - h)^2 + bias) * len^2 * e^valence, in this order. Rounding keeps the order of
// its terms, so no crease h <= 1 makes it cheaper than h = 1.
float collapseCost(float h, float curvatureBias, float length, float expValence) {
    return ((1.f - h) * (1.f - h) + curvatureBias) * (length * length) * expValence;
}

// The valence term of a candidate target g: for a border g, 1 per border neighbour and
// 2 per interior one; else its number of neighbours. A whole number, exact in a float
// as long as it stays below 2^24.
float valenceOf(const std::vector<SimplifierVertex>& vertices, const SimplifierVertex& g) {
    if (!g.isBorder()) return static_cast<float>(g.neighbours.size());
    float valence = 0.f;
    for (int w : g.neighbours) valence += vertices[w].isBorder() ? 1.f : 2.f;
    return valence;
}

// std::exp of a valence, from a table for the small whole numbers valences are. The
// table is filled by the same std::exp at run time, so every value is the same.
constexpr int kExpTableSize = 128;
const std::array<float, kExpTableSize> kExpTable = [] {
    std::array<float, kExpTableSize> t;
    for (int k = 0; k < kExpTableSize; ++k) {
        volatile float x = static_cast<float>(k);  // computed here, never folded by the compiler
        t[k] = std::exp(x);
    }
    return t;
}();

float expOfValence(float valence) {
    if (valence >= 0.f && valence < static_cast<float>(kExpTableSize)) {
        const int k = static_cast<int>(valence);
        if (static_cast<float>(k) == valence) return kExpTable[k];
    }
    return std::exp(valence);
}

constexpr int kNext[3] = {1, 2, 0}, kPrevious[3] = {2, 0, 1};

// Empties v and gives it room for n elements whose pages are already faulted in, on
// all stripes and as huge pages where the system allows: the serial construction that
// follows then writes to memory instead of stopping at every new page.
template <typename T>
void reserveFaultedIn(std::vector<T>& v, size_t n, double nstripes) {
    std::vector<T>().swap(v);
    v.reserve(n);
    char* begin = reinterpret_cast<char*>(v.data());
    const size_t bytes = n * sizeof(T);
    constexpr size_t kPage = 4096, kHugePage = size_t(2) << 20;
#if defined(__linux__)
    const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~uintptr_t(kHugePage - 1);
    if (start < end) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
    const int pages = static_cast<int>((bytes + kPage - 1) / kPage);
    parallelFor(cv::Range(0, pages), [&](const cv::Range& r) {
        for (int k = r.start; k < r.end; ++k) begin[size_t(k) * kPage] = 0;
    }, nstripes);
}

// Vertices per block of the border search: blocks do not depend on the thread count,
// so neither does the order the border edges are linked back in.
constexpr int kBuildBlock = 16384;

// The first two triangles on an edge (u, i), u's corner in each and their slots in u's
// triangle list (-1 past a non-manifold edge); found counts them all.
struct EdgeTriangles {
    int triangle[2];
    int corner[2];
    int slot[2];
    int found;
};

// A neighbour that u may collapse into, with the parts of its cost that do not depend
// on the crease, and the least cost it can have.
struct Candidate {
    int k;  // its position in u's neighbour list
    float length, expValence, leastCost;
};

// The unit normal of triangle t once its corner u sits on g, in t's winding; false
// when the triangle would be left without area.
bool movedNormal(const std::vector<SimplifierVertex>& vertices, const SimplifierTriangle& t, int corner,
                 const cv::Point3f& g, float epsilon, cv::Point3f& normal) {
    const cv::Point3f& a = vertices[t.corners[kNext[corner]]].position;
    const cv::Point3f& b = vertices[t.corners[kPrevious[corner]]].position;
    const cv::Point3f n = (b - a).cross(g - a);
    const float len = length(n);
    if (len < epsilon) return false;
    normal = n / len;
    return true;
}

// Whether a comes strictly before b in the order candidates are looked at.
bool leastCostFirst(const Candidate& a, const Candidate& b) {
    if (std::isnan(b.leastCost)) return !std::isnan(a.leastCost);
    return a.leastCost < b.leastCost;
}

// u's triangles, each as its corners after u (a, and b = a + ba), by columns, and their
// unit normals once u sits on one candidate. All of them are moved at once, four
// lanes at a time; every lane does the scalar movedNormal's operations in its order.
struct FanCorners {
    float *ax, *ay, *az, *bax, *bay, *baz, *nx, *ny, *nz;
    uint32_t* valid;  // all bits set where the length is at least epsilon (or NaN)

    void set(size_t s, const cv::Point3f& a, const cv::Point3f& ba) {
        ax[s] = a.x, ay[s] = a.y, az[s] = a.z;
        bax[s] = ba.x, bay[s] = ba.y, baz[s] = ba.z;
    }
    // Returns the valid lanes below 32 as bits.
    uint32_t moveOnto(const cv::Point3f& g, size_t triangles, float epsilon) {
#if defined(__x86_64__) && defined(__GNUC__)
        // Most fans have five to eight triangles: one pass of eight lanes instead of two
        // of four. The same operations, in the same order, without fused ones.
        static const bool avx = __builtin_cpu_supports("avx");
        if (avx) return moveOntoEightLanes(g, triangles, epsilon);
#endif
        uint32_t bits = 0;
#if defined(__SSE2__)
        const __m128 gx = _mm_set1_ps(g.x), gy = _mm_set1_ps(g.y), gz = _mm_set1_ps(g.z);
        const __m128 eps = _mm_set1_ps(epsilon);
        for (size_t s = 0; s < triangles; s += 4) {
            const __m128 dx = _mm_sub_ps(gx, _mm_load_ps(ax + s));
            const __m128 dy = _mm_sub_ps(gy, _mm_load_ps(ay + s));
            const __m128 dz = _mm_sub_ps(gz, _mm_load_ps(az + s));
            const __m128 ex = _mm_load_ps(bax + s), ey = _mm_load_ps(bay + s), ez = _mm_load_ps(baz + s);
            const __m128 mx = _mm_sub_ps(_mm_mul_ps(ey, dz), _mm_mul_ps(ez, dy));
            const __m128 my = _mm_sub_ps(_mm_mul_ps(ez, dx), _mm_mul_ps(ex, dz));
            const __m128 mz = _mm_sub_ps(_mm_mul_ps(ex, dy), _mm_mul_ps(ey, dx));
            const __m128 len = _mm_movelh_ps(
                lengthOf(mx, my, mz), lengthOf(_mm_movehl_ps(mx, mx), _mm_movehl_ps(my, my), _mm_movehl_ps(mz, mz)));
            const __m128 ok = _mm_cmpnlt_ps(len, eps);
            _mm_store_si128(reinterpret_cast<__m128i*>(valid + s), _mm_castps_si128(ok));
            if (s < 32) bits |= uint32_t(_mm_movemask_ps(ok)) << s;
            _mm_store_ps(nx + s, _mm_div_ps(mx, len));
            _mm_store_ps(ny + s, _mm_div_ps(my, len));
            _mm_store_ps(nz + s, _mm_div_ps(mz, len));
        }
#else
        for (size_t s = 0; s < triangles; ++s) {
            const cv::Point3f n = cv::Point3f(bax[s], bay[s], baz[s]).cross(g - cv::Point3f(ax[s], ay[s], az[s]));
            const float len = length(n);
            valid[s] = len < epsilon ? 0u : ~0u;
            if (s < 32 && valid[s]) bits |= 1u << s;
            nx[s] = n.x / len, ny[s] = n.y / len, nz[s] = n.z / len;
        }
#endif
        return bits;
    }
    float dot(int s0, int s1) const { return nx[s0] * nx[s1] + ny[s0] * ny[s1] + nz[s0] * nz[s1]; }

private:
#if defined(__SSE2__)
    // Lengths of the two low lanes, as length() does: squares summed in double, then
    // the root rounded to float.
    static __m128 lengthOf(__m128 x, __m128 y, __m128 z) {
        const __m128d dx = _mm_cvtps_pd(x), dy = _mm_cvtps_pd(y), dz = _mm_cvtps_pd(z);
        const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
        return _mm_cvtpd_ps(_mm_sqrt_pd(sum));
    }
#endif
#if defined(__x86_64__) && defined(__GNUC__)
    __attribute__((target("avx"))) static __m128 lengthOf4(__m128 x, __m128 y, __m128 z) {
        const __m256d dx = _mm256_cvtps_pd(x), dy = _mm256_cvtps_pd(y), dz = _mm256_cvtps_pd(z);
        const __m256d sum =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
        return _mm256_cvtpd_ps(_mm256_sqrt_pd(sum));
    }
    __attribute__((target("avx"))) uint32_t moveOntoEightLanes(const cv::Point3f& g, size_t triangles, float epsilon) {
        uint32_t bits = 0;
        const __m256 gx = _mm256_set1_ps(g.x), gy = _mm256_set1_ps(g.y), gz = _mm256_set1_ps(g.z);
        const __m256 eps = _mm256_set1_ps(epsilon);
        for (size_t s = 0; s < triangles; s += 8) {
            const __m256 dx = _mm256_sub_ps(gx, _mm256_loadu_ps(ax + s));
            const __m256 dy = _mm256_sub_ps(gy, _mm256_loadu_ps(ay + s));
            const __m256 dz = _mm256_sub_ps(gz, _mm256_loadu_ps(az + s));
            const __m256 ex = _mm256_loadu_ps(bax + s), ey = _mm256_loadu_ps(bay + s), ez = _mm256_loadu_ps(baz + s);
            const __m256 mx = _mm256_sub_ps(_mm256_mul_ps(ey, dz), _mm256_mul_ps(ez, dy));
            const __m256 my = _mm256_sub_ps(_mm256_mul_ps(ez, dx), _mm256_mul_ps(ex, dz));
            const __m256 mz = _mm256_sub_ps(_mm256_mul_ps(ex, dy), _mm256_mul_ps(ey, dx));
            const __m256 len = _mm256_insertf128_ps(
                _mm256_castps128_ps256(lengthOf4(_mm256_castps256_ps128(mx), _mm256_castps256_ps128(my),
                                                 _mm256_castps256_ps128(mz))),
                lengthOf4(_mm256_extractf128_ps(mx, 1), _mm256_extractf128_ps(my, 1), _mm256_extractf128_ps(mz, 1)),
                1);
            const __m256 ok = _mm256_cmp_ps(len, eps, _CMP_NLT_UQ);
            _mm256_storeu_ps(reinterpret_cast<float*>(valid + s), ok);
            if (s < 32) bits |= uint32_t(_mm256_movemask_ps(ok)) << s;
            _mm256_storeu_ps(nx + s, _mm256_div_ps(mx, len));
            _mm256_storeu_ps(ny + s, _mm256_div_ps(my, len));
            _mm256_storeu_ps(nz + s, _mm256_div_ps(mz, len));
        }
        return bits;
    }
#endif
};

// Bits of the entries of a list of at most eight ids that equal an id, with the list's
// entries loaded once for all the ids compared with it. Bits past the list's size may be
// set: the caller masks them off.
struct NeighbourMatcher {
    bool active = false;
#if defined(__SSE2__)
    SimplifierIdList::FirstEight eight;
    explicit NeighbourMatcher(const SimplifierIdList& list)
        : active(list.size() <= SimplifierIdList::kInline), eight(list.firstEight()) {}
    uint32_t match(int id) const { return eight.match(id); }
#else
    explicit NeighbourMatcher(const SimplifierIdList&) {}
    uint32_t match(int) const { return 0; }
#endif
};

// Per-thread scratch of computeEdgeCost, grown to the largest valence seen.
class CostScratch {
public:
    Candidate* candidates;
    EdgeTriangles* edges;
    FanCorners fan;

    void reserve(size_t neighbours, size_t triangles) {
        if (neighbours > neighbourCapacity_) {
            neighbourCapacity_ = std::max(neighbours, 2 * neighbourCapacity_);
            candidates_.resize(neighbourCapacity_);
            edges_.resize(neighbourCapacity_);
            candidates = candidates_.data();
            edges = edges_.data();
        }
        if (triangles > triangleCapacity_) {
            // Whole groups of eight, each column aligned for the four-lane loads.
            triangleCapacity_ = (std::max(triangles, 2 * triangleCapacity_) + 7) & ~size_t(7);
            columns_.assign(10 * triangleCapacity_ + 4, 0.f);
            float* base = columns_.data();
            base += (4 - (reinterpret_cast<uintptr_t>(base) / sizeof(float)) % 4) % 4;
            float** column[] = {&fan.ax, &fan.ay, &fan.az, &fan.bax, &fan.bay, &fan.baz, &fan.nx, &fan.ny, &fan.nz};
            for (size_t c = 0; c < 9; ++c) *column[c] = base + c * triangleCapacity_;
            fan.valid = reinterpret_cast<uint32_t*>(base + 9 * triangleCapacity_);
        }
    }

private:
    std::vector<Candidate> candidates_;
    std::vector<EdgeTriangles> edges_;
    std::vector<float> columns_;
    size_t neighbourCapacity_ = 0, triangleCapacity_ = 0;
};

CostScratch& costScratch() {
    thread_local CostScratch scratch;
    return scratch;
}

}  // namespace

SimplifierSettings::SimplifierSettings(bool disableSliverPriority_, float sliverThreshold_, int maxThreads_)
    : disableSliverPriority(disableSliverPriority_),
      sliverThreshold(sliverThreshold_),
      refusedCostFactor(2.0f),
      epsilon(1e-20f),
      maxThreads(maxThreads_) {}

void buildSimplifierState(const std::vector<cv::Point3f>& vertices, const std::vector<float>& verticesWeights,
                          const std::vector<std::vector<size_t>>& faces,
                          const std::vector<std::vector<cv::Point2d>>* uvMapping, SimplifierState& state,
                          double nstripes) {
    VK_CHECK_EQ(verticesWeights.size(), vertices.size());
    // Records refer to each other by 32-bit ids.
    VK_CHECK_LT(vertices.size(), size_t(std::numeric_limits<int>::max()));
    VK_CHECK_LT(faces.size(), size_t(std::numeric_limits<int>::max()));
    // Scanned on all stripes; the checks, which name the first bad face, run only when
    // the scan finds one.
    std::atomic<bool> bad{false};
    parallelFor(cv::Range(0, static_cast<int>(faces.size())), [&](const cv::Range& r) {
        for (int f = r.start; f < r.end && !bad.load(std::memory_order_relaxed); ++f) {
            bool ok = faces[f].size() >= 3;
            for (size_t index : faces[f]) ok &= index < vertices.size();
            if (!ok) bad.store(true, std::memory_order_relaxed);
        }
    }, nstripes);
    if (bad.load()) {
        for (size_t f = 0; f < faces.size(); ++f) VK_CHECK_GE(faces[f].size(), size_t(3)) << "face " << f;
        checkFaceIndices(faces, vertices.size());
    }
    if (uvMapping) {
        VK_CHECK_EQ(uvMapping->size(), faces.size());
        for (size_t f = 0; f < faces.size(); ++f)
            VK_CHECK_GE((*uvMapping)[f].size(), faces[f].size()) << "face " << f;
    }

    const int n = static_cast<int>(vertices.size());
    reserveFaultedIn(state.vertices, n, nstripes);
    state.vertices.assign(n, SimplifierVertex());
    reserveFaultedIn(state.heap, n, nstripes);
    state.heap.resize(n);
    reserveFaultedIn(state.heapPositions, n, nstripes);
    state.heapPositions.resize(n);
    parallelFor(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            SimplifierVertex& v = state.vertices[i];
            v.position = vertices[i];
            v.id = i;
            v.weight = verticesWeights[i];
            state.heap[i] = {v.cost, i};
            state.heapPositions[i] = i;
        }
    }, nstripes);

    if (uvMapping) {
        std::vector<std::vector<cv::Point2d>> uvs(n);
        for (size_t f = 0; f < faces.size(); ++f)
            for (size_t k = 0; k < faces[f].size(); ++k) {
                auto& list = uvs[faces[f][k]];
                const cv::Point2d& uv = (*uvMapping)[f][k];
                if (std::none_of(list.begin(), list.end(),
                                 [&](const cv::Point2d& p) { return p.x == uv.x && p.y == uv.y; }))
                    list.push_back(uv);
            }
        for (int i = 0; i < n; ++i) state.vertices[i].onSeam = uvs[i].size() >= 2;
    }

    const int faceCount = static_cast<int>(faces.size());
    reserveFaultedIn(state.triangles, faceCount, nstripes);
    state.triangles.assign(faceCount, SimplifierTriangle());
    parallelFor(cv::Range(0, faceCount), [&](const cv::Range& r) {
        for (int f = r.start; f < r.end; ++f) {
            const std::vector<size_t>& face = faces[f];
            SimplifierTriangle& t = state.triangles[f];
            for (int k = 0; k < 3; ++k) t.corners[k] = static_cast<int>(face[k]);
            // A face with a repeated corner has no area and no edge to collapse: it is
            // dropped up front instead of linking a vertex to itself.
            if (face[0] == face[1] || face[1] == face[2] || face[2] == face[0]) t.corners[0] = -1;
        }
    }, nstripes);
    // Each part of the vertex range links its own corners, reading all faces in order:
    // a vertex's lists come out in face order, as from one pass, however many parts.
    const int parts = std::max(1, std::min(n / kBuildBlock, nstripes > 0 ? int(nstripes) : cv::getNumThreads()));
    parallelFor(cv::Range(0, parts), [&](const cv::Range& r) {
        const int first = int(int64_t(n) * r.start / parts), last = int(int64_t(n) * r.end / parts);
        for (int ti = 0; ti < faceCount; ++ti) {
            const int* c = state.triangles[ti].corners;
            if (c[0] < 0) continue;
            for (int k = 0; k < 3; ++k) {
                if (c[k] < first || c[k] >= last) continue;
                SimplifierVertex& v = state.vertices[c[k]];
                v.triangles.push_back(ti);
                v.neighbours.push_back(c[(k + 1) % 3]);
            }
        }
    }, nstripes);
    parallelFor(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            auto& list = state.vertices[i].neighbours;
            for (size_t l = 0; l < list.size(); ++l)
                for (size_t k = l + 1; k < list.size();) {
                    if (list[k] == list[l]) {
                        list[k] = list.back();
                        list.pop_back();
                    } else {
                        ++k;
                    }
                }
        }
    }, nstripes);

    // An edge seen in one winding only lies on the border. Such edges are found on the
    // lists as they are now and linked back afterwards, in vertex order: an entry
    // linked back always has its way back, so linking them one by one during the
    // search would find the same ones.
    const int blocks = (n + kBuildBlock - 1) / kBuildBlock;
    std::vector<std::vector<std::pair<int, int>>> oneSided(blocks);
    parallelFor(cv::Range(0, blocks), [&](const cv::Range& r) {
        for (int block = r.start; block < r.end; ++block)
            for (int a = block * kBuildBlock; a < std::min(n, (block + 1) * kBuildBlock); ++a)
                for (int b : state.vertices[a].neighbours)
                    if (!state.vertices[b].neighbours.contains(a)) oneSided[block].emplace_back(a, b);
    }, nstripes);
    for (const auto& edges : oneSided)
        for (const auto& [a, b] : edges) {
            state.vertices[a].deleted |= SimplifierVertex::kBorder;
            state.vertices[b].deleted |= SimplifierVertex::kBorder;
            state.vertices[b].neighbours.push_back(a);
        }
}

namespace {

// Vertex u's cost and target from its neighbourhood, which it only reads.
SimplifierCost costAndTarget(const SimplifierSettings& settings, const SimplifierState& state, int ui,
                             float curvatureBias) {
    const std::vector<SimplifierVertex>& vertices = state.vertices;
    const SimplifierTriangle* triangles = state.triangles.data();
    const SimplifierVertex& u = vertices[ui];
    const size_t count = u.neighbours.size();
    if (count == 0) return {1e22f, -1};
    if (std::isnan(u.weight)) return {0.f, -1};
    const int* neighbours = u.neighbours.begin();
    const bool border = u.isBorder();

    CostScratch& scratch = costScratch();
    const size_t triangleCount = u.triangles.size();
    scratch.reserve(count, triangleCount);
    Candidate* candidates = scratch.candidates;
    size_t candidateCount = 0;
    for (size_t gk = 0; gk < count; ++gk) {
        const SimplifierVertex& g = vertices[neighbours[gk]];
        if ((border && !g.isBorder()) || u.onSeam != g.onSeam) continue;
        Candidate c;
        c.k = static_cast<int>(gk);
        c.length = length(u.position - g.position);
        c.expValence = expOfValence(valenceOf(vertices, g));
        c.leastCost = collapseCost(1.f, curvatureBias, c.length, c.expValence);
        candidates[candidateCount++] = c;
    }
    if (candidateCount == 0) return {std::numeric_limits<float>::max() * u.weight, -1};
    // The cheapest bound first (NaN last, ties in neighbour order), the others as they
    // come: most are then dropped before their creases are measured, and a full sort
    // cost more in mispredicted moves than it saved.
    size_t first = 0;
    for (size_t n = 1; n < candidateCount; ++n) first = leastCostFirst(candidates[n], candidates[first]) ? n : first;
    std::swap(candidates[0], candidates[first]);

    // The triangles on each edge (u, i) are u's triangles that have i as a corner, so
    // one pass over u's list finds them without reading the neighbours' lists.
    EdgeTriangles* edges = scratch.edges;
    for (size_t k = 0; k < count; ++k) edges[k].found = 0;
    const int* uTriangles = u.triangles.begin();
    FanCorners& fan = scratch.fan;
    for (size_t s = 0; s < triangleCount; ++s) {
        const int t = uTriangles[s];
        const int* corners = triangles[t].corners;
        // Where u sits in the triangle is a coin toss: found by arithmetic, not a branch.
        const int corner = int(corners[1] == ui) + 2 * int(corners[2] == ui);
        const int ends[2] = {corners[kNext[corner]], corners[kPrevious[corner]]};
        const cv::Point3f& a = vertices[ends[0]].position;
        const cv::Point3f ba = vertices[ends[1]].position - a;
        fan.set(s, a, ba);
        const int k[2] = {u.neighbours.find(ends[0]), u.neighbours.find(ends[1])};
        for (int j = 0; j < 2; ++j) {
            if (k[j] < 0) continue;
            EdgeTriangles& e = edges[k[j]];
            if (e.found < 2) {
                e.triangle[e.found] = t;
                e.corner[e.found] = corner;
                e.slot[e.found] = static_cast<int>(s);
            }
            ++e.found;
        }
    }
    // A non-manifold edge keeps the first two triangles of the neighbour's list.
    for (size_t k = 0; k < count; ++k) {
        EdgeTriangles& e = edges[k];
        if (e.found <= 2) continue;
        e.found = 0;
        for (int t : vertices[neighbours[k]].triangles) {
            const int corner = cornerOf(triangles[t], ui);
            if (corner < 0) continue;
            e.triangle[e.found] = t;
            e.corner[e.found] = corner;
            e.slot[e.found] = -1;
            if (++e.found == 2) break;
        }
    }

    // The cheapest candidate, ties to the earliest neighbour, whatever order they are
    // looked at in. A candidate is dropped as soon as its cost so far cannot beat the
    // best one: a lower h only raises it.
    float best = std::numeric_limits<float>::max();
    int bestK = -1;
    auto cannotBeat = [&](float c, int k) { return c > best || (c == best && k > bestK); };

    // Small manifold fans go by bit masks over u's neighbours: which edges have two
    // triangles, which neighbours are next to a candidate. The outcome does not depend
    // on the order of the creases: h is their minimum, any zero-area triangle drops the
    // candidate, and a partial minimum only ever drops what the whole one would.
    uint32_t twoFaced = 0, fewerFaced = 0;
    bool masks = count <= 32 && triangleCount <= 32;
    for (size_t k = 0; k < count && masks; ++k) {
        const EdgeTriangles& e = edges[k];
        if (e.found < 2) fewerFaced |= 1u << k;
        else if (e.slot[0] >= 0) twoFaced |= 1u << k;  // a non-manifold edge has no slots
        else masks = false;
    }
    if (masks) {
        const uint32_t all = count == 32 ? ~0u : (1u << count) - 1;
        const NeighbourMatcher near(u.neighbours);
        for (size_t n = 0; n < candidateCount; ++n) {
            const Candidate& cand = candidates[n];
            if (cannotBeat(cand.leastCost, cand.k)) continue;
            const SimplifierVertex& g = vertices[neighbours[cand.k]];
            // Links are symmetric: i is next to g where g's list holds i.
            uint32_t adjacent = 1u << cand.k;
            if (near.active) {
                for (int w : g.neighbours) adjacent |= near.match(w);
            } else {
                for (int w : g.neighbours) adjacent |= u.neighbours.matchBits(w);
            }
            const uint32_t considered = all & ~adjacent;
            const uint32_t pairs = considered & twoFaced;
            float h = 1.f;
            if (pairs) {
                const uint32_t validTriangles = fan.moveOnto(g.position, triangleCount, settings.epsilon);
                uint32_t needed = 0;
                for (uint32_t m = pairs; m; m &= m - 1) {
                    const EdgeTriangles& e = edges[__builtin_ctz(m)];
                    needed |= (1u << e.slot[0]) | (1u << e.slot[1]);
                    const float dot = fan.dot(e.slot[0], e.slot[1]);
                    h = dot < h ? dot : h;
                }
                if (needed & ~validTriangles) continue;  // a zero-area triangle would be left
            } else if (!(border && (considered & fewerFaced))) {
                continue;  // no crease to measure
            }
            const float c = collapseCost(h, curvatureBias, cand.length, cand.expValence);
            // Whether it beats the best so far is a coin toss too.
            const bool better = (c < best) | ((c == best) & (cand.k < bestK));
            best = better ? c : best;
            bestK = better ? cand.k : bestK;
        }
    }
    for (size_t n = 0; n < candidateCount && !masks; ++n) {
        const Candidate& cand = candidates[n];
        if (cannotBeat(cand.leastCost, cand.k)) continue;
        const size_t gk = static_cast<size_t>(cand.k);
        const SimplifierVertex& g = vertices[neighbours[gk]];
        fan.moveOnto(g.position, triangleCount, settings.epsilon);

        // h: the sharpest crease the collapse would leave between the triangles that
        // survive it, as the cosine of their normals.
        float h = 1.f;
        bool counted = false, dropped = false;
        for (size_t ik = 0; ik < count; ++ik) {
            if (ik == gk) continue;
            if (vertices[neighbours[ik]].neighbours.contains(g.id)) continue;
            const EdgeTriangles& e = edges[ik];
            if (e.found < 2) {
                counted |= border;
                continue;
            }
            float dot;
            const int s0 = e.slot[0], s1 = e.slot[1];
            if ((s0 | s1) >= 0) {
                if (!(fan.valid[s0] & fan.valid[s1])) {
                    dropped = true;  // the collapse would leave a zero-area triangle
                    break;
                }
                dot = fan.dot(s0, s1);
            } else {
                cv::Point3f n0, n1;
                if (!movedNormal(vertices, triangles[e.triangle[0]], e.corner[0], g.position, settings.epsilon, n0) ||
                    !movedNormal(vertices, triangles[e.triangle[1]], e.corner[1], g.position, settings.epsilon, n1)) {
                    dropped = true;
                    break;
                }
                dot = n0.dot(n1);
            }
            counted = true;
            if (dot < h) {
                h = dot;
                if (cannotBeat(collapseCost(h, curvatureBias, cand.length, cand.expValence), cand.k)) {
                    dropped = true;
                    break;
                }
            }
        }
        if (dropped || !counted) continue;

        const float c = collapseCost(h, curvatureBias, cand.length, cand.expValence);
        if (c < best || (c == best && cand.k < bestK)) {
            best = c;
            bestK = cand.k;
        }
    }

    SimplifierCost result{best * u.weight, -1};
    if (bestK < 0) return result;
    result.target = neighbours[bestK];
    const EdgeTriangles& e = edges[bestK];
    if (settings.disableSliverPriority || e.found < 2) return result;
    // A triangle whose corner u lies almost on the opposite edge is a sliver; the
    // collapse that removes it is favoured.
    float m = settings.sliverThreshold;
    for (int s = 0; s < 2; ++s) {
        const SimplifierTriangle& t = triangles[e.triangle[s]];
        const cv::Point3f& a1 = vertices[t.corners[kNext[e.corner[s]]]].position;
        const cv::Point3f& a2 = vertices[t.corners[kPrevious[e.corner[s]]]].position;
        const double excess = (cv::norm(u.position - a2) + cv::norm(u.position - a1)) / cv::norm(a1 - a2) - 1.0;
        m = std::min(m, static_cast<float>(excess));
    }
    if (m < settings.sliverThreshold) result.cost = std::max(m, settings.epsilon) * result.cost;
    return result;
}

}  // namespace

void computeEdgeCost(const SimplifierSettings& settings, SimplifierState& state, int ui, float curvatureBias) {
    const SimplifierCost result = costAndTarget(settings, state, ui, curvatureBias);
    SimplifierVertex& u = state.vertices[ui];
    u.cost = result.cost;
    u.target = result.target;
    state.heap[state.heapPositions[ui]].cost = u.cost;
}

void removeTriangle(SimplifierState& state, int triangle) {
    const SimplifierTriangle& t = state.triangles[triangle];
    for (int k = 0; k < 3; ++k)
        if (t.corners[k] >= 0) eraseFirst(state.vertices[t.corners[k]].triangles, triangle);
    for (int k = 0; k < 3; ++k) {
        const int a = t.corners[k], b = t.corners[(k + 1) % 3];
        if (a >= 0 && b >= 0) unlinkIfNoSharedTriangle(state, a, b);
    }
}

void unlinkIfNoSharedTriangle(SimplifierState& state, int a, int b) {
    SimplifierVertex& va = state.vertices[a];
    if (va.neighbours.empty() || !va.neighbours.contains(b)) return;
    for (int t : va.triangles)
        if (cornerOf(state.triangles[t], b) >= 0) return;
    eraseFirst(va.neighbours, b);
    eraseFirst(state.vertices[b].neighbours, a);
}

void replaceTriangleCorner(SimplifierState& state, int triangle, int u, int v) {
    SimplifierTriangle& t = state.triangles[triangle];
    int k = cornerOf(t, u);
    if (k < 0) return;
    t.corners[k] = v;
    SimplifierVertex& vv = state.vertices[v];
    vv.triangles.push_back(triangle);
    for (int j = 1; j <= 2; ++j) {
        const int w = t.corners[(k + j) % 3];
        if (!vv.neighbours.contains(w)) vv.neighbours.push_back(w);
        auto& wn = state.vertices[w].neighbours;
        if (!wn.contains(v)) wn.push_back(v);
    }
}

void prefetchCollapse(const SimplifierState& state, int ui, int vi) {
    const SimplifierVertex& u = state.vertices[ui];
    // The fan's records are read and written one after another; asked for at once,
    // their misses overlap. Removing the edge's triangles searches the fans of v and of
    // their third corners as well.
    for (int t : u.triangles) prefetchLineForWrite(&state.triangles[t]);
    for (int w : u.neighbours) {
        const char* record = reinterpret_cast<const char*>(&state.vertices[w]);
        prefetchLineForWrite(record);
        prefetchLineForWrite(record + 64);
    }
    for (int t : state.vertices[vi].triangles) prefetchLine(&state.triangles[t]);
}

void sinkAndListCollapsed(SimplifierState& state, int ui, std::vector<uint8_t>& dirtyFlags,
                          std::vector<int>& dirtyList) {
    SimplifierVertex& u = state.vertices[ui];
    u.cost = 1e30f;
    siftDown(state, state.heapPositions[ui]);
    for (int w : u.neighbours)
        if (!dirtyFlags[w]) {
            dirtyFlags[w] = 1;
            dirtyList.push_back(w);
        }
}

void relinkCollapse(SimplifierState& state, int ui, int vi) {
    SimplifierVertex& u = state.vertices[ui];
    SimplifierVertex& v = state.vertices[vi];
    v.weight = (u.weight + v.weight) * 0.5f;
    for (int t : u.triangles) {
        const int* c = state.triangles[t].corners;
        if (c[0] != vi && c[1] != vi && c[2] != vi) continue;
        for (int k = 0; k < 3; ++k)
            if (c[k] != ui && c[k] != vi)
                for (int s : state.vertices[c[k]].triangles) prefetchLine(&state.triangles[s]);
    }
    for (size_t k = 0; k < u.triangles.size();) {
        const int t = u.triangles[k];
        if (cornerOf(state.triangles[t], vi) >= 0) {
            removeTriangle(state, t);  // shortens u.triangles
            state.triangles[t].corners[0] = -1;
        } else {
            ++k;
        }
    }
    for (int t : u.triangles) replaceTriangleCorner(state, t, ui, vi);
    for (int w : u.neighbours) eraseFirst(state.vertices[w].neighbours, ui);
    u.neighbours.clear();
    u.deleted |= SimplifierVertex::kRemoved;
}

void collapseVertex(const SimplifierSettings&, SimplifierState& state, int ui, int vi,
                    std::vector<uint8_t>& dirtyFlags, std::vector<int>& dirtyList) {
    if (vi < 0) return;
    prefetchCollapse(state, ui, vi);
    // The heap does not depend on the links: u sinks while the fan's lines come in.
    sinkAndListCollapsed(state, ui, dirtyFlags, dirtyList);
    relinkCollapse(state, ui, vi);
}

bool siftUp(SimplifierState& state, int p) { return siftUp(state, p, state.vertices[state.heap[p].id].cost); }

bool siftUp(SimplifierState& state, int p, float cost) {
    std::vector<SimplifierHeapEntry>& heap = state.heap;
    int* positions = state.heapPositions.data();
    const SimplifierHeapEntry entry{cost, heap[p].id};
    bool moved = false;
    while (p > 0) {
        const int parent = (p - 1) / 2;
        if (!(heap[parent].cost > entry.cost)) break;
        heap[p] = heap[parent];
        positions[heap[p].id] = p;
        p = parent;
        moved = true;
    }
    heap[p] = entry;
    positions[entry.id] = p;
    return moved;
}

void siftDown(SimplifierState& state, int p) {
    std::vector<SimplifierHeapEntry>& heap = state.heap;
    int* positions = state.heapPositions.data();
    const SimplifierHeapEntry entry{state.vertices[heap[p].id].cost, heap[p].id};
    const int size = static_cast<int>(heap.size());
    for (;;) {
        const int left = 2 * p + 1, right = 2 * p + 2;
        if (left >= size) break;
        // The four grandchildren share a cache line and the eight entries below them
        // span one or two; fetched now, they are there when a later step compares two
        // of them. A removed vertex sinks from the root to the bottom.
        if (4 * p + 3 < size) prefetchLine(&heap[4 * p + 3]);
        if (8 * p + 14 < size) {
            prefetchLine(&heap[8 * p + 7]);
            prefetchLine(&heap[8 * p + 14]);
        }
        // Which child is smaller is a coin toss: selected by arithmetic, not a branch.
        const int child = left + static_cast<int>(right < size && !(heap[right].cost > heap[left].cost));
        if (!(entry.cost > heap[child].cost)) break;
        heap[p] = heap[child];
        positions[heap[p].id] = p;
        p = child;
    }
    heap[p] = entry;
    positions[entry.id] = p;
}

void ComputeEdgeCostBody::operator()(const cv::Range& range) const {
    for (int i = range.start; i < range.end; ++i) computeEdgeCost(settings_, state_, i, curvatureBias_);
}

namespace {

// Dirty vertices lie scattered over the records, and a cost reads the vertex, its
// neighbours and its triangles: most of a cost's time went into waiting for them. The
// vertex two ahead is fetched, and the records the next one reads, whose lists the
// first fetch has brought in by now.
void prefetchCostInputs(const SimplifierState& state, int u) {
    const SimplifierVertex& record = state.vertices[u];
    for (int w : record.neighbours) prefetchLine(&state.vertices[w]);
    for (int t : record.triangles) prefetchLine(&state.triangles[t]);
}

}  // namespace

void UpdateEdgeCostBody::operator()(const cv::Range& range) const {
    const int size = static_cast<int>(dirtyList_.size());
    for (int i = range.start; i < range.end; ++i) {
        if (i + 2 < size) {
            prefetchSimplifierVertex(state_, dirtyList_[i + 2]);
            prefetchLine(&state_.heapPositions[dirtyList_[i + 2]]);
        }
        if (i + 1 < size) {
            prefetchCostInputs(state_, dirtyList_[i + 1]);
            prefetchLineForWrite(&state_.heap[state_.heapPositions[dirtyList_[i + 1]]]);
        }
        computeEdgeCost(settings_, state_, dirtyList_[i], curvatureBias_);
    }
}

void SimplifierCostSlots::reserve(int count) {
    // Stamps only grow, so the zeroed slots added belong to no update and nobody has
    // claimed them.
    if (size_t(count) > slots_.size()) slots_.resize(std::max(size_t(count), 2 * slots_.size()), Slot());
}

void StampedEdgeCostBody::operator()(const cv::Range& range) const {
    const int* list = dirtyList_.data() + first_;
    const int size = static_cast<int>(dirtyList_.size()) - first_;
    for (int i = range.start; i < range.end; ++i) {
        if (i + 2 * stride_ < size) prefetchSimplifierVertex(state_, list[i + 2 * stride_]);
        if (i + stride_ < size) prefetchCostInputs(state_, list[i + stride_]);
        runIfUnclaimed(i);
    }
}

SimplifierCost StampedEdgeCostBody::compute(int i) const {
    return costAndTarget(settings_, state_, dirtyList_[first_ + i], curvatureBias_);
}

bool StampedEdgeCostBody::runIfUnclaimed(int i) const {
    SimplifierCostSlots::Slot& slot = slots_[i];
    if (__atomic_exchange_n(&slot.claim, stamp_, __ATOMIC_ACQ_REL) == stamp_) return false;
    slot.value = costAndTarget(settings_, state_, dirtyList_[first_ + i], curvatureBias_);
    __atomic_store_n(&slot.stamp, stamp_, __ATOMIC_RELEASE);
    return true;
}

}  // namespace velkora
