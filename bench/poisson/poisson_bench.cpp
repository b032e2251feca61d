// Reconstructs sampled analytic shapes with our screened Poisson reconstruction
// and with CGAL's, each run in its own child process so that time and peak
// memory belong to that run alone; error is measured against the analytic
// surface. Run by hand: bench_poisson [max points] [shape].

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polyhedron_3.h>
#include <CGAL/compute_average_spacing.h>
#include <CGAL/poisson_surface_reconstruction.h>

#include "velkora/poisson/poisson_reconstruction.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// points[i] and normals[i] describe the same sample, so both lists must grow together.
struct Cloud {
    std::vector<cv::Point3f> points, normals;
};

// An analytic surface that can be both sampled and measured against. The constants in `at` and in
// `distance` have to describe the same geometry, or the error figures lose their meaning.
struct Shape {
    const char* name;
    // Point and outward normal at parameters (u, v) in [0, 1)^2, plus the area density.
    std::function<void(double, double, cv::Point3d&, cv::Point3d&, double&)> at;
    // Upper bound of the density that `at` returns; sample() divides by it when it accepts or
    // rejects a candidate. A bound that is too low would flatten the dense regions, one that is
    // too high only costs more rejected draws.
    double maxDensity;
    std::function<double(const cv::Point3d&)> distance;
};

double torusDistance(const cv::Point3d& p) {
    const double q = std::sqrt(p.x * p.x + p.y * p.y) - 1.0;
    return std::fabs(std::sqrt(q * q + p.z * p.z) - 0.4);
}

// Distance to the ellipsoid by projection along the gradient, refined a few times.
double ellipsoidDistance(const cv::Point3d& p) {
    // Half-axes; they must match the factors 0.7 and 0.5 of the ellipsoid entry in kShapes.
    const double a = 1.0, b = 0.7, c = 0.5;
    cv::Point3d q = p;
    for (int i = 0; i < 8; ++i) {
        const double f = q.x * q.x / (a * a) + q.y * q.y / (b * b) + q.z * q.z / (c * c) - 1.0;
        const cv::Point3d g(2 * q.x / (a * a), 2 * q.y / (b * b), 2 * q.z / (c * c));
        // One Newton step towards f = 0 along the gradient. From (2, 0, 0) f is 3 and g is 4, so x
        // moves by 0.75 to 1.25, then to 1.025, and settles at 1. The point must not be the
        // centre, where the gradient vanishes.
        q -= g * (f / g.dot(g));
    }
    const cv::Point3d d = p - q;
    return std::sqrt(d.dot(d));
}

const Shape kShapes[] = {
    {"sphere",
     [](double u, double v, cv::Point3d& p, cv::Point3d& n, double& dens) {
         // A uniform height z and a uniform angle already cover the unit sphere evenly by area,
         // which is why the density is constant.
         const double t = 2 * kPi * u, z = 2 * v - 1, r = std::sqrt(1 - z * z);
         n = p = cv::Point3d(r * std::cos(t), r * std::sin(t), z);
         dens = 1;
     },
     1, [](const cv::Point3d& p) { return std::fabs(std::sqrt(p.dot(p)) - 1.0); }},
    {"ellipsoid",
     [](double u, double v, cv::Point3d& p, cv::Point3d& n, double& dens) {
         const double t = 2 * kPi * u, z = 2 * v - 1, r = std::sqrt(1 - z * z);
         const cv::Point3d s(r * std::cos(t), r * std::sin(t), z);
         p = cv::Point3d(s.x, 0.7 * s.y, 0.5 * s.z);
         n = cv::Point3d(s.x, s.y / 0.7, s.z / 0.5);
         // Needs n before it is normalised. 0.35 is 0.7 * 0.5, the volume factor of the map; the
         // stretch runs from 0.35 at the x poles to 0.7 at the z poles, so the bound of 1 holds.
         dens = std::sqrt(n.dot(n)) * 0.35;  // area stretch of the map from the sphere
         n /= std::sqrt(n.dot(n));
     },
     1, ellipsoidDistance},
    {"torus",
     [](double u, double v, cv::Point3d& p, cv::Point3d& n, double& dens) {
         const double t = 2 * kPi * u, f = 2 * kPi * v;
         n = cv::Point3d(std::cos(t) * std::cos(f), std::sin(t) * std::cos(f), std::sin(f));
         p = cv::Point3d((1 + 0.4 * std::cos(f)) * std::cos(t), (1 + 0.4 * std::cos(f)) * std::sin(t), 0.4 * std::sin(f));
         // A ring of the tube is longer the farther it lies from the axis: the density is 1.4 on
         // the outer rim and 0.6 on the inner one.
         dens = 1 + 0.4 * std::cos(f);
     },
     1.4, torusDistance},
};

// Area-uniform samples; `noisy` adds position noise of 0.2 % of the diameter,
// 5 degree normal jitter and a 4:1 density gradient along x.
Cloud sample(const Shape& s, int n, bool noisy, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u01(0, 1);
    std::normal_distribution<double> g;
    Cloud c;
    const double diameter = 2.0 * (std::string(s.name) == "torus" ? 1.4 : 1.0);
    // Rejected candidates don't count, so the loop runs until exactly n samples have been
    // accepted.
    while (static_cast<int>(c.points.size()) < n) {
        cv::Point3d p, nrm;
        double dens;
        s.at(u01(rng), u01(rng), p, nrm, dens);
        // Accepts with probability dens / maxDensity. On the torus the outer rim is always kept
        // and the inner rim in 0.6 / 1.4, about 43 %, of the draws, which evens out the area per
        // sample.
        if (u01(rng) * s.maxDensity > dens) continue;
        if (noisy) {
            // The chance to stay rises linearly from 0.25 at the lowest x to 1 at the highest. It
            // is taken from the clean position, before the noise below moves p.
            const double keep = 0.25 + 0.75 * (p.x / (diameter / 2) + 1) / 2;
            if (u01(rng) > keep) continue;
            p += cv::Point3d(g(rng), g(rng), g(rng)) * (0.002 * diameter);
            // A random rotation of the normal by 5 degrees.
            cv::Point3d axis(g(rng), g(rng), g(rng));
            // Without its part along the normal, the random vector is a tangent. Once scaled to
            // length 1, the cosine and sine mix below gives a unit normal tilted by exactly 5
            // degrees in a random direction.
            axis -= nrm * axis.dot(nrm);
            axis /= std::sqrt(axis.dot(axis));
            const double a = 5.0 * kPi / 180.0;
            nrm = nrm * std::cos(a) + axis * std::sin(a);
        }
        c.points.emplace_back(float(p.x), float(p.y), float(p.z));
        c.normals.emplace_back(float(nrm.x), float(nrm.y), float(nrm.z));
    }
    return c;
}

// Distance from p to the triangle (a, b, c), by the Voronoi regions of its features.
double pointTriangleDistance(const cv::Point3d& p, const cv::Point3d& a, const cv::Point3d& b, const cv::Point3d& c) {
    const cv::Point3d ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    auto len = [](const cv::Point3d& v) { return std::sqrt(v.dot(v)); };
    // The tests depend on their order: corner a, corner b, edge ab, corner c, edge ac, edge bc,
    // and last the interior. Each later test relies on the earlier regions having been ruled out.
    if (d1 <= 0 && d2 <= 0) return len(ap);
    const cv::Point3d bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return len(bp);
    const double vc = d1 * d4 - d3 * d2;
    // vc is the unnormalised weight of c, and at or below zero p lies on or beyond edge ab. With a
    // = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.25,-1,0), d1 is 0.25, d3 is -0.75 and vc is
    // -1, so the foot is a quarter of the way along ab and the distance is 1.
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return len(p - (a + ab * (d1 / (d1 - d3))));
    const cv::Point3d cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return len(cp);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return len(p - (a + ac * (d2 / (d2 - d6))));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return len(p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))));
    // The projection of p falls inside the triangle, and dividing by the sum turns the three
    // weights into barycentric coordinates. The sum is zero only for a triangle without area.
    const double denom = 1.0 / (va + vb + vc);
    return len(p - (a + ab * (vb * denom) + ac * (vc * denom)));
}

// Common form for the output of both reconstructions, so that measure() treats them alike.
struct Mesh {
    std::vector<cv::Point3d> v;
    std::vector<std::array<size_t, 3>> f;
};

// Sent through a pipe as raw bytes by isolated(), so it must hold plain values only; a string,
// vector or pointer would mean nothing in the parent process.
struct Result {
    double seconds = 0, rms = 0, hausdorff = 0;
    double openEdges = 0;
    double peakMiB = 0;
    bool ok = false;
};

// The RMS covers the mesh vertices against the analytic surface. The Hausdorff value is the worst
// of that direction and of the opposite one, from surface samples to the mesh, which also notices
// holes and missing parts.
Result measure(const Mesh& m, const Cloud& c, const Shape& s, double seconds) {
    Result r;
    r.seconds = seconds;
    r.ok = !m.f.empty();
    double sq = 0, worst = 0;
    for (const auto& p : m.v) {
        const double d = s.distance(p);
        sq += d * d;
        worst = std::max(worst, d);
    }
    r.rms = m.v.empty() ? 0 : std::sqrt(sq / double(m.v.size()));
    // The other side: from points of the clean surface to the nearest triangle.
    const double cell = 0.05;
    std::unordered_map<int64_t, std::vector<size_t>> grid;
    // Two cells may hash to the same key. That only adds candidate triangles to a bucket, and
    // since each candidate's real distance is computed, the minimum stays right.
    auto key = [&](int64_t x, int64_t y, int64_t z) { return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791); };
    for (size_t t = 0; t < m.f.size(); ++t) {
        cv::Point3d lo = m.v[m.f[t][0]], hi = lo;
        for (size_t k = 1; k < 3; ++k) {
            const cv::Point3d& p = m.v[m.f[t][k]];
            lo = cv::Point3d(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi = cv::Point3d(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
        // A triangle is listed in every cell its bounding box touches, so a search can't miss a
        // large one whose corners are far away.
        for (int64_t x = int64_t(std::floor(lo.x / cell)); x <= int64_t(std::floor(hi.x / cell)); ++x)
            for (int64_t y = int64_t(std::floor(lo.y / cell)); y <= int64_t(std::floor(hi.y / cell)); ++y)
                for (int64_t z = int64_t(std::floor(lo.z / cell)); z <= int64_t(std::floor(hi.z / cell)); ++z)
                    grid[key(x, y, z)].push_back(t);
    }
    // Noise-free samples with a fixed seed: every mesh of a shape is held against the same 20000
    // points, whatever cloud it was built from.
    const Cloud clean = sample(s, 20000, false, 99);
    for (const auto& pf : clean.points) {
        const cv::Point3d p(pf.x, pf.y, pf.z);
        const int64_t x = int64_t(std::floor(p.x / cell)), y = int64_t(std::floor(p.y / cell)), z = int64_t(std::floor(p.z / cell));
        double best = std::numeric_limits<double>::infinity();
        // Once the block of radius r is searched, anything unseen is at least r * cell away. A
        // best of 0.03 after ring 1 is within 0.05 and ends the search, while 0.07 needs ring 2.
        // If no triangle turns up within 8 rings, the distance stays infinite, as it does for a
        // mesh without faces.
        for (int64_t ring = 1; ring <= 8 && !(best <= (ring - 1) * cell); ++ring)
            for (int64_t dx = -ring; dx <= ring; ++dx)
                for (int64_t dy = -ring; dy <= ring; ++dy)
                    for (int64_t dz = -ring; dz <= ring; ++dz) {
                        auto it = grid.find(key(x + dx, y + dy, z + dz));
                        if (it == grid.end()) continue;
                        for (size_t t : it->second)
                            best = std::min(best, pointTriangleDistance(p, m.v[m.f[t][0]], m.v[m.f[t][1]], m.v[m.f[t][2]]));
                    }
        worst = std::max(worst, best);
    }
    r.hausdorff = worst;
    std::map<std::pair<size_t, size_t>, int> edges;
    for (const auto& t : m.f)
        for (int k = 0; k < 3; ++k) {
            size_t a = t[size_t(k)], b = t[size_t((k + 1) % 3)];
            // Ordering the two ends lets neighbouring faces, which run along the edge in opposite
            // directions, count towards the same entry.
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    // Counts border edges with one face as well as edges shared by three or more. In a closed
    // tetrahedron each of the six edges is seen twice, which gives 0.
    for (const auto& e : edges) r.openEdges += e.second != 2 ? 1 : 0;
    (void)c;
    return r;
}

Mesh runOurs(const Cloud& c, double& seconds) {
    std::vector<cv::Point3f> v;
    std::vector<std::vector<uint64_t>> f;
    const auto t0 = std::chrono::steady_clock::now();
    // Only this call is timed; converting the result to Mesh comes after the clock has been read.
    velkora::poisson::poissonReconstruction(c.points, c.normals, v, f, 2);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Mesh m;
    for (const auto& p : v) m.v.emplace_back(p.x, p.y, p.z);
    for (const auto& t : f) m.f.push_back({size_t(t[0]), size_t(t[1]), size_t(t[2])});
    return m;
}

Mesh runCgal(const Cloud& c, double& seconds) {
    using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
    using Pwn = std::pair<Kernel::Point_3, Kernel::Vector_3>;
    using Polyhedron = CGAL::Polyhedron_3<Kernel>;
    std::vector<Pwn> pts;
    for (size_t i = 0; i < c.points.size(); ++i)
        pts.emplace_back(Kernel::Point_3(c.points[i].x, c.points[i].y, c.points[i].z),
                         Kernel::Vector_3(c.normals[i].x, c.normals[i].y, c.normals[i].z));
    Polyhedron out;
    const auto t0 = std::chrono::steady_clock::now();
    // The spacing is an input that the reconstruction needs, so estimating it from 6 neighbours is
    // part of the measured time.
    const double spacing = CGAL::compute_average_spacing<CGAL::Sequential_tag>(
        pts, 6, CGAL::parameters::point_map(CGAL::First_of_pair_property_map<Pwn>()));
    CGAL::poisson_surface_reconstruction_delaunay(pts.begin(), pts.end(), CGAL::First_of_pair_property_map<Pwn>(),
                                                  CGAL::Second_of_pair_property_map<Pwn>(), out, spacing);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Mesh m;
    std::map<Polyhedron::Vertex_const_handle, size_t> index;
    for (auto v = out.vertices_begin(); v != out.vertices_end(); ++v) {
        // Polyhedron vertices are known by handle, not by number. They are numbered in the order
        // visited, and this must be complete before the facets look up their corners.
        index[v] = m.v.size();
        m.v.emplace_back(v->point().x(), v->point().y(), v->point().z());
    }
    for (auto f = out.facets_begin(); f != out.facets_end(); ++f) {
        auto h = f->facet_begin();
        std::vector<size_t> ids;
        // A circulator has no end value: it starts where it will stop, so the test has to come
        // after the first step.
        do {
            ids.push_back(index[h->vertex()]);
        } while (++h != f->facet_begin());
        // Splits a facet into a fan around its first corner: four corners give (0,1,2) and
        // (0,2,3), a triangle gives just itself.
        for (size_t k = 1; k + 1 < ids.size(); ++k) m.f.push_back({ids[0], ids[k], ids[k + 1]});
    }
    return m;
}

// Runs one reconstruction in a child process; its peak resident memory comes from wait4.
Result isolated(const std::function<Mesh(double&)>& job, const Cloud& c, const Shape& s) {
    int fd[2];
    if (pipe(fd) != 0) std::abort();
    // The child gets its own copy of the cloud through fork. It also measures its mesh, so only
    // the small Result has to cross the pipe.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        Result r;
        try {
            double seconds = 0;
            const Mesh m = job(seconds);
            r = measure(m, c, s, seconds);
        } catch (...) {
            r.ok = false;
        }
        // _exit leaves out the exit handlers and the stdio flush, which would otherwise print
        // output buffered by the parent a second time.
        if (write(fd[1], &r, sizeof r) != ssize_t(sizeof r)) _exit(2);
        _exit(0);
    }
    // The parent must drop its own write end before it reads. Otherwise a child that dies without
    // writing would never cause end of file, and the read would wait forever.
    close(fd[1]);
    Result r;
    if (read(fd[0], &r, sizeof r) != ssize_t(sizeof r)) r.ok = false;
    close(fd[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    // Linux reports ru_maxrss in KiB, so 524288 becomes 512 MiB. The value is only known once
    // wait4 has collected the child, hence it is filled in here and not by measure().
    r.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // The limit skips larger clouds: 50000 runs the 20k and 50k cases, and the default runs all
    // four sizes.
    const int maxPoints = argc > 1 ? std::atoi(argv[1]) : 200000;
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Shape& s : kShapes)
        for (int n : {20000, 50000, 100000, 200000}) {
            if (n > maxPoints || (!only.empty() && only != s.name)) continue;
            for (bool noisy : {false, true}) {
                // The seed depends on the size alone, so repeated runs see the same cloud, and
                // both reconstructions get this one object.
                const Cloud c = sample(s, n, noisy, 1234u + unsigned(n));
                const Result ours = isolated([&](double& t) { return runOurs(c, t); }, c, s);
                const Result ref = isolated([&](double& t) { return runCgal(c, t); }, c, s);
                const std::string name = std::string(s.name) + "-" + std::to_string(n / 1000) + "k" + (noisy ? "-noisy" : "");
                std::printf("%s time: ours %.3f s, cgal %.3f s, ratio %.2f\n", name.c_str(), ours.seconds, ref.seconds,
                            ref.seconds / ours.seconds);
                std::printf("%s peak memory: ours %.1f MiB, cgal %.1f MiB, ratio %.2f\n", name.c_str(), ours.peakMiB,
                            ref.peakMiB, ref.peakMiB / ours.peakMiB);
                std::printf("%s rms error: ours %.6f units, cgal %.6f units, ratio %.2f\n", name.c_str(), ours.rms, ref.rms,
                            ref.rms / ours.rms);
                std::printf("%s hausdorff: ours %.6f units, cgal %.6f units, ratio %.2f\n", name.c_str(), ours.hausdorff,
                            ref.hausdorff, ref.hausdorff / ours.hausdorff);
                // Closed meshes have no open edges, so 1 is added on both sides of the ratio to
                // avoid dividing by zero: 0 against 0 prints 1.00, and 0 for ours against 9 prints
                // 10.00.
                std::printf("%s open edges: ours %.0f edges, cgal %.0f edges, ratio %.2f\n", name.c_str(), ours.openEdges,
                            ref.openEdges, (ref.openEdges + 1) / (ours.openEdges + 1));
                // Shows each case as soon as it is done, even when the output goes to a file, and
                // leaves nothing in the buffer for the next fork to copy.
                std::fflush(stdout);
            }
        }
    return 0;
}
