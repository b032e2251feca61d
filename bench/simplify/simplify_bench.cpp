// A noisy sphere of 1M faces reduced to 100k and 20k faces by our simplifier,
// meshoptimizer's meshopt_simplify and OpenMesh's quadric decimater: time, and the
// symmetric RMS and Hausdorff distance of each result to the input. Our output's hash
// shows that a faster simplifier still makes the same collapses. Then ours on one
// thread, which is what it has left beside a busy machine, and last ours and
// meshoptimizer again beside one busy process per core, as in a batch of avatars.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#include <glog/logging.h>
#include <meshoptimizer.h>

#include "bench_timer.h"
#include "velkora/mesh/mesh_simplifier.h"

namespace {

using velkora::bench::bestSeconds;
using velkora::bench::secondsSince;

// Runs of ours and meshoptimizer; the best one is the least disturbed by other load.
constexpr int kRuns = 3;

using Faces = std::vector<std::vector<size_t>>;
using Points = std::vector<cv::Point3f>;

// Cube sphere: an n x n grid on each cube face, shared lattice points welded, pushed
// onto the unit sphere with radial noise; 12 n^2 faces, valence 6 but at the corners.
void noisySphere(int n, Points& v, Faces& f) {
    // The fixed seed makes the same input in every run; without it the output hashes could not be
    // compared between runs.
    cv::RNG rng(9);
    std::unordered_map<uint64_t, size_t> lattice;
    auto vertex = [&](int x, int y, int z) {
        // Each coordinate gets at least 20 bits of its own, so the key is unique as long as n
        // stays below 2^20.
        const uint64_t key = (uint64_t(x) << 40) | (uint64_t(y) << 20) | uint64_t(z);
        auto it = lattice.find(key);
        if (it != lattice.end()) return it->second;
        // Maps the lattice range 0..n to -1..1. The next step divides by the length and applies
        // about 0.1 % radial noise. The noise is drawn once per lattice point, so cube faces that
        // meet at an edge share the same displaced vertex.
        cv::Point3f p(2.f * x / n - 1.f, 2.f * y / n - 1.f, 2.f * z / n - 1.f);
        p *= (1.f + float(rng.gaussian(0.001))) / float(cv::norm(p));
        v.push_back(p);
        return lattice[key] = v.size() - 1;
    };
    // Each cube face: a fixed axis at 0 or n, the other two spanning the grid, wound outwards.
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    size_t q[4];
                    // The corners in order around the cell: (i,j), (i+1,j), (i+1,j+1), (i,j+1).
                    const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
                    for (int k = 0; k < 4; ++k) {
                        int c[3];
                        // The other two axes follow in cyclic order, so the corners turn
                        // counter-clockwise as seen from the positive end of `axis`. That is
                        // outwards for side 1; for side 0 outwards is the other way, and the
                        // triangles below swap two corners.
                        c[axis] = side * n;
                        c[(axis + 1) % 3] = i + di[k];
                        c[(axis + 2) % 3] = j + dj[k];
                        q[k] = vertex(c[0], c[1], c[2]);
                    }
                    if (side) {
                        f.push_back({q[0], q[1], q[2]});
                        f.push_back({q[0], q[2], q[3]});
                    } else {
                        f.push_back({q[0], q[2], q[1]});
                        f.push_back({q[0], q[3], q[2]});
                    }
                }
}

// Tests the corners and edges in turn and falls through to the interior, where the weights are
// barycentric. With a = (0,0,0), b = (4,0,0), c = (0,4,0) and p = (1,1,2), va, vb and vc are 128,
// 64 and 64, so b and c each weigh 0.25 and the result is (1,1,0).
cv::Point3f closestOnTriangle(const cv::Point3f& p, const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c) {
    const cv::Point3f ab = b - a, ac = c - a, ap = p - a;
    const float d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const cv::Point3f bp = p - b;
    const float d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const cv::Point3f cp = p - c;
    const float d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float denom = 1.f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// Point-to-surface distances through a uniform grid of triangle boxes.
class SurfaceDistance {
public:
    SurfaceDistance(const Points& v, const Faces& f) : v_(v), f_(f) {
        double total = 0;
        for (const auto& t : f) total += cv::norm(v[t[1]] - v[t[0]]);
        // Twice the mean length of the first edges, so that a typical triangle touches few cells
        // and a cell holds few triangles. The mesh must have at least one face.
        cell_ = float(2 * total / double(f.size()));
        for (size_t t = 0; t < f.size(); ++t) {
            cv::Point3f lo = v[f[t][0]], hi = lo;
            for (int k = 1; k < 3; ++k) {
                const cv::Point3f& p = v[f[t][k]];
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
            for (int x = cellOf(lo.x); x <= cellOf(hi.x); ++x)
                for (int y = cellOf(lo.y); y <= cellOf(hi.y); ++y)
                    for (int z = cellOf(lo.z); z <= cellOf(hi.z); ++z) grid_[key(x, y, z)].push_back(t);
        }
    }
    // Searches shells of cells around p, nearest first, until no farther cell can hold anything
    // closer. It only reads the grid, so several threads may call it at once.
    double operator()(const cv::Point3f& p) const {
        const int cx = cellOf(p.x), cy = cellOf(p.y), cz = cellOf(p.z);
        double best = 1e30;
        for (int r = 0; r < 64; ++r) {
            for (int x = cx - r; x <= cx + r; ++x)
                for (int y = cy - r; y <= cy + r; ++y)
                    for (int z = cz - r; z <= cz + r; ++z) {
                        // Only the surface of the block is new at radius r; the cells inside were
                        // handled at smaller radii.
                        if (std::max({std::abs(x - cx), std::abs(y - cy), std::abs(z - cz)}) != r) continue;
                        auto it = grid_.find(key(x, y, z));
                        if (it == grid_.end()) continue;
                        for (size_t t : it->second) {
                            const auto& tri = f_[t];
                            best = std::min(best, cv::norm(p - closestOnTriangle(p, v_[tri[0]], v_[tri[1]], v_[tri[2]])));
                        }
                    }
            // Triangles not yet seen are at least r cells away. With a cell of 0.01 and a best of
            // 0.015, the search goes on after r = 1 and stops after r = 2. If nothing is found in
            // 64 shells, the result stays 1e30.
            if (best <= double(r) * cell_) break;
        }
        return best;
    }

private:
    // floor, not a plain cast: a cast rounds -0.5 and 0.5 both to 0, which would make the cell at
    // the origin twice as wide and break the distance bound of the search.
    int cellOf(float c) const { return int(std::floor(c / cell_)); }
    static uint64_t key(int x, int y, int z) {
        // The offset makes negative cell numbers positive, and 21 bits per axis then keep the keys
        // distinct for cell numbers from -100000 to 1997151.
        return (uint64_t(uint32_t(x + 100000)) << 42) ^ (uint64_t(uint32_t(y + 100000)) << 21) ^ uint64_t(uint32_t(z + 100000));
    }
    // References, not copies: the vertices and faces passed to the constructor must outlive this
    // object and stay unchanged, as the grid stores indices into them.
    const Points& v_;
    const Faces& f_;
    float cell_;
    std::unordered_map<uint64_t, std::vector<size_t>> grid_;
};

// Samples: every vertex and every face centroid of `from`.
void accumulate(const Points& v, const Faces& f, const SurfaceDistance& to, double& sum2, size_t& n, double& hausdorff) {
    std::vector<cv::Point3f> samples(v);
    for (const auto& t : f) samples.push_back((v[t[0]] + v[t[1]] + v[t[2]]) * (1.f / 3.f));
    std::vector<double> d(samples.size());
    // Each index writes its own slot of d, and the summing is done afterwards in one thread. The
    // floating-point total therefore doesn't depend on how the range was split.
    cv::parallel_for_(cv::Range(0, int(samples.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) d[i] = to(samples[i]);
    });
    for (double x : d) {
        sum2 += x * x;
        hausdorff = std::max(hausdorff, x);
    }
    n += d.size();
}

// Processes that keep a core each busy, as other avatars of a batch do; they end with
// the object, or with the benchmark if it dies first.
class BusyProcesses {
public:
    explicit BusyProcesses(int n) {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            // The child never leaves this branch, so it neither starts further processes nor
            // returns into the benchmark.
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                // volatile forces a real load and store in every turn, so the loop can't be
                // optimised away.
                volatile uint64_t x = 0;
                for (;;) x = x + 1;
            }
            // A failed fork returns -1 and must not be stored: kill with -1 would signal every
            // process this user may signal.
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyProcesses() {
        // All are killed first and then waited for, so that none is left running or as a zombie
        // when the next measurement starts.
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    // A copy would hold the same process ids and signal them a second time, when they may already
    // belong to other processes.
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> pids_;
};

struct Error {
    double rms, hausdorff;
};

Error symmetricError(const Points& inV, const Faces& inF, const SurfaceDistance& toInput, const Points& v, const Faces& f) {
    double sum2 = 0, h = 0;
    size_t n = 0;
    accumulate(v, f, toInput, sum2, n, h);
    const SurfaceDistance toResult(v, f);
    accumulate(inV, inF, toResult, sum2, n, h);
    return {std::sqrt(sum2 / double(n)), h};
}

// Drops vertices no face uses, for a fair error measure.
void compact(const Points& v, const std::vector<unsigned>& idx, Points& outV, Faces& outF) {
    // New number of each old vertex, or -1 while it is unused. Numbers are given at first use: the
    // indices 5,2,9, 9,2,4 become 0,1,2, 2,1,3.
    std::vector<long> map(v.size(), -1);
    outV.clear();
    outF.clear();
    for (size_t i = 0; i + 2 < idx.size(); i += 3) {
        std::vector<size_t> face;
        for (int k = 0; k < 3; ++k) {
            long& m = map[idx[i + k]];
            if (m < 0) {
                m = long(outV.size());
                outV.push_back(v[idx[i + k]]);
            }
            face.push_back(size_t(m));
        }
        outF.push_back(face);
    }
}

// FNV-1a over the vertex coordinates' bits and the face indices, in output order.
uint64_t outputHash(const Points& v, const Faces& f) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t x) {
        // Takes the bytes from the lowest up by shifting, so the hash doesn't depend on the byte
        // order of the machine.
        for (int b = 0; b < 8; ++b) {
            h ^= (x >> (8 * b)) & 0xff;
            h *= 1099511628211ull;
        }
    };
    // The counts go in as well, so that the boundary between vertices and faces is part of the
    // hash.
    mix(v.size());
    for (const auto& p : v)
        for (float c : {p.x, p.y, p.z}) {
            uint32_t bits;
            // Hashes the exact bits, so a change in the last place of one coordinate shows, and 0
            // and -0 count as different.
            std::memcpy(&bits, &c, sizeof bits);
            mix(bits);
        }
    mix(f.size());
    for (const auto& t : f)
        for (size_t i : t) mix(i);
    return h;
}

// Every ratio is the reference over ours, so above 1 is in our favour for time and for both
// errors.
void print(const char* what, size_t faces, const char* ref, double tOurs, double tRef, const Error& ours, const Error& e) {
    std::printf("%s %zu faces time: ours %.0f ms, %s %.0f ms, ratio %.2f\n", what, faces, tOurs * 1e3, ref, tRef * 1e3,
                tRef / tOurs);
    std::printf("%s %zu faces rms: ours %.3e, %s %.3e, ratio %.2f\n", what, faces, ours.rms, ref, e.rms, e.rms / ours.rms);
    std::printf("%s %zu faces hausdorff: ours %.3e, %s %.3e, ratio %.2f\n", what, faces, ours.hausdorff, ref,
                e.hausdorff, e.hausdorff / ours.hausdorff);
}

}  // namespace

int main() {
    FLAGS_minloglevel = 2;
    Points inV;
    Faces inF;
    // 12 * 289^2 gives 1002252 faces.
    noisySphere(289, inV, inF);
    std::printf("input: %zu vertices, %zu faces\n", inV.size(), inF.size());
    const SurfaceDistance toInput(inV, inF);

    std::vector<unsigned> indices;
    // meshoptimizer takes one flat list of 32-bit indices, three per face.
    for (const auto& f : inF) indices.insert(indices.end(), {unsigned(f[0]), unsigned(f[1]), unsigned(f[2])});

    // Ours, configured as the pipeline calls it, and meshoptimizer: the best of kRuns each.
    std::vector<std::vector<cv::Point3f>> outV;
    std::vector<Faces> outF;
    // The results land in outV and outF, overwritten by each run, so callers must read them before
    // the next call.
    auto timeOurs = [&](size_t target, int threads = 2147483647) {
        return bestSeconds(kRuns, [&] {
            velkora::simplifyMesh(velkora::SimplifierSettings(true, 0.f, threads), inV,
                                  std::vector<float>(inV.size(), 1.f), inF,
                                  {velkora::SimplificationLevel(target, target, 1e-4f, std::numeric_limits<float>::max())},
                                  outV, outF);
        });
    };
    std::vector<unsigned> dst;
    auto timeMeshopt = [&](size_t target) {
        return bestSeconds(kRuns, [&] {
            // meshopt_simplify may need room for as many indices as the input has, and dst was
            // shrunk by the previous run. The outer resize then cuts it to the count returned. The
            // target is in indices as well: 100000 faces are 300000.
            dst.resize(indices.size());
            dst.resize(meshopt_simplify(dst.data(), indices.data(), indices.size(), &inV[0].x, inV.size(),
                                        sizeof(cv::Point3f), target * 3, 1.f, 0, nullptr));
        });
    };

    for (size_t target : {size_t(100000), size_t(20000)}) {
        const double tOurs = timeOurs(target);
        const Error eOurs = symmetricError(inV, inF, toInput, outV[0], outF[0]);
        const double tMo = timeMeshopt(target);
        Points moV;
        Faces moF;
        // The returned indices still refer to the input vertices, so without this step the error
        // would also sample vertices that were removed.
        compact(inV, dst, moV, moF);
        const Error eMo = symmetricError(inV, inF, toInput, moV, moF);

        using OMesh = OpenMesh::TriMesh_ArrayKernelT<>;
        // Decimation changes the mesh in place, so each target needs a new one. Building it is
        // left out of the time.
        OMesh om;
        std::vector<OMesh::VertexHandle> vh;
        for (const auto& p : inV) vh.push_back(om.add_vertex(OMesh::Point(p.x, p.y, p.z)));
        for (const auto& f : inF) om.add_face(vh[f[0]], vh[f[1]], vh[f[2]]);
        const auto t0 = std::chrono::steady_clock::now();
        OpenMesh::Decimater::DecimaterT<OMesh> decimater(om);
        OpenMesh::Decimater::ModQuadricT<OMesh>::Handle quadric;
        decimater.add(quadric);
        // Without an error limit the quadric module supplies the priority of each collapse instead
        // of a mere yes or no, and the decimater needs one such module to order its work.
        decimater.module(quadric).unset_max_err();
        decimater.initialize();
        // The vertex target of 0 leaves the face count as the limit that ends the decimation.
        decimater.decimate_to_faces(0, target);
        // Collapses only mark elements as deleted. This removes them and renumbers the rest
        // without gaps, which the copy below needs: v.idx() must equal the position in omV.
        om.garbage_collection();
        const double tOm = secondsSince(t0);
        Points omV;
        Faces omF;
        for (auto v : om.vertices()) {
            const auto& p = om.point(v);
            omV.emplace_back(p[0], p[1], p[2]);
        }
        for (auto f : om.faces()) {
            std::vector<size_t> face;
            for (auto v : om.fv_range(f)) face.push_back(size_t(v.idx()));
            omF.push_back(face);
        }
        const Error eOm = symmetricError(inV, inF, toInput, omV, omF);

        std::printf("faces: ours %zu, meshoptimizer %zu, openmesh %zu\n", outF[0].size(), moF.size(), omF.size());
        std::printf("simplify %zu faces output hash: ours %016llx\n", target,
                    static_cast<unsigned long long>(outputHash(outV[0], outF[0])));
        print("simplify", target, "meshoptimizer", tOurs, tMo, eOurs, eMo);
        print("simplify", target, "openmesh-quadric", tOurs, tOm, eOurs, eOm);
    }

    // One thread against meshoptimizer's one: the work on the collapses' critical path.
    for (size_t target : {size_t(100000), size_t(20000)}) {
        const double tOurs = timeOurs(target, 1);
        const double tMo = timeMeshopt(target);
        // Set beside the hash printed earlier for the same target, this shows whether the number
        // of threads changes the result.
        std::printf("simplify %zu faces one thread output hash: ours %016llx\n", target,
                    static_cast<unsigned long long>(outputHash(outV[0], outF[0])));
        std::printf("simplify %zu faces one thread time: ours %.0f ms, meshoptimizer %.0f ms, ratio %.2f\n", target,
                    tOurs * 1e3, tMo * 1e3, tMo / tOurs);
    }

    // Beside a busy process per core: both simplifiers share the machine with them.
    const int busy = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    for (size_t target : {size_t(100000), size_t(20000)}) {
        double tOurs, tMo;
        {
            // Lives only in this block: its destructor ends the busy processes before anything is
            // printed and before the next target starts its own. The times are declared outside so
            // that they outlast it.
            const BusyProcesses load(busy);
            tOurs = timeOurs(target);
            tMo = timeMeshopt(target);
        }
        std::printf("simplify %zu faces beside %d busy processes output hash: ours %016llx\n", target, busy,
                    static_cast<unsigned long long>(outputHash(outV[0], outF[0])));
        std::printf("simplify %zu faces beside %d busy processes time: ours %.0f ms, meshoptimizer %.0f ms, ratio %.2f\n",
                    target, busy, tOurs * 1e3, tMo * 1e3, tMo / tOurs);
    }
    return 0;
}
