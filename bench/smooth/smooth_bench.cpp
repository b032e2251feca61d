// Ten umbrella-smoothing iterations of a 1M-vertex torus grid against the same
// iterations as sparse matrix products (Eigen), adjacency built from the edge map.
#include <chrono>
#include <cmath>
#include <cstdio>

#include <Eigen/Sparse>
#include <glog/logging.h>

#include "bench_timer.h"
#include "velkora/core/edge_faces_map.h"
#include "velkora/mesh/laplacian_smooth.h"

namespace {

using velkora::bench::secondsSince;

// Vertex (i, j) gets index i * sides + j, and the face loop relies on that order. Each grid cell
// gives two triangles, so the mesh has rings * sides vertices and twice as many faces.
void torus(int rings, int sides, std::vector<cv::Point3f>& vertices, std::vector<std::vector<size_t>>& faces) {
    cv::RNG rng(5);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            const float u = 2.f * float(CV_PI) * i / rings, v = 2.f * float(CV_PI) * j / sides;
            // The fixed seed repeats the same noise in each run. It shifts a vertex towards or
            // away from the torus axis, which gives the smoothing something to flatten.
            const float r = 1.f + 0.3f * std::cos(v) + float(rng.gaussian(0.002));
            vertices.emplace_back(r * std::cos(u), r * std::sin(u), 0.3f * std::sin(v));
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            // The modulo joins the last ring and side back to the first, so the surface has no
            // border. As each cell is cut along the same diagonal a-c, every vertex ends up with
            // six neighbours.
            const size_t a = size_t(i) * sides + j, b = size_t((i + 1) % rings) * sides + j;
            const size_t c = size_t((i + 1) % rings) * sides + (j + 1) % sides, d = size_t(i) * sides + (j + 1) % sides;
            faces.push_back({a, b, c});
            faces.push_back({a, c, d});
        }
}

}  // namespace

int main() {
    FLAGS_minloglevel = 2;
    std::vector<cv::Point3f> vertices;
    std::vector<std::vector<size_t>> faces;
    torus(1000, 1000, vertices, faces);
    const int iterations = 10;

    // laplacianSmooth works in place, so it gets a copy; the reference below must start from the
    // untouched vertices.
    std::vector<cv::Point3f> ours = vertices;
    auto t0 = std::chrono::steady_clock::now();
    velkora::laplacianSmooth(ours, faces, iterations, false);
    const double tOurs = secondsSince(t0);

    t0 = std::chrono::steady_clock::now();
    velkora::EdgeFacesMap edges;
    velkora::buildEdgeFacesMap(faces, edges);
    const Eigen::Index n = Eigen::Index(vertices.size());
    std::vector<Eigen::Index> degree(n, 0);
    // The map holds an edge once even when two faces share it, so counting both ends gives the
    // number of distinct neighbours, 6 on this torus.
    for (const auto& e : edges) ++degree[e.first.first], ++degree[e.first.second];
    std::vector<Eigen::Triplet<float>> triplets;
    for (const auto& e : edges) {
        const auto a = Eigen::Index(e.first.first), b = Eigen::Index(e.first.second);
        // Row a holds 1 / degree[a] for each neighbour and no diagonal entry, so its weights sum
        // to 1 and the product replaces a vertex by the mean of its neighbours, here six weights
        // of 1/6.
        triplets.emplace_back(a, b, 1.f / float(degree[a]));
        triplets.emplace_back(b, a, 1.f / float(degree[b]));
    }
    Eigen::SparseMatrix<float, Eigen::RowMajor> L(n, n);
    L.setFromTriplets(triplets.begin(), triplets.end());
    Eigen::MatrixX3f X(n, 3);
    for (Eigen::Index i = 0; i < n; ++i) X.row(i) << vertices[i].x, vertices[i].y, vertices[i].z;
    // Eigen evaluates this product into a temporary before assigning it, so each row reads the
    // positions of the previous iteration. Declaring the product noalias() would break that.
    for (int it = 0; it < iterations; ++it) X = L * X;
    const double tRef = secondsSince(t0);

    double diff = 0;
    for (Eigen::Index i = 0; i < n; ++i)
        diff = std::max(diff, double(std::fabs(X(i, 0) - ours[i].x) + std::fabs(X(i, 1) - ours[i].y)));
    std::printf("smooth %zu vertices x%d (max diff %.1e): ours %.0f ms, eigen-sparse %.0f ms, ratio %.2f\n",
                vertices.size(), iterations, diff, tOurs * 1e3, tRef * 1e3, tRef / tOurs);
    return 0;
}
