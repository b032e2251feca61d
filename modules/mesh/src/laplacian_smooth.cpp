/*
 * Moves each vertex to the mean of its edge neighbours, once per iteration. The face list is
 * turned into counted edges, then into one flat neighbour array that the parallel passes only
 * read. Vertices without neighbours stay put, as do the ends of single-face edges when keepBorders
 * is set.
 */
#include "velkora/mesh/laplacian_smooth.h"

#include <glog/logging.h>

#include "edge_list.h"
#include "face_index_check.h"
#include "velkora/core/parallel.h"

namespace velkora {

void laplacianSmooth(std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& faces,
                     size_t iterations, bool keepBorders) {
    LOG(INFO) << "Laplacian smoothing...";
    const size_t n = vertices.size();
    checkFaceIndices(faces, n);
    const std::vector<CountedEdge> edges = countedEdges(faces);

    // Neighbours in compressed rows, in the edges' order.
    std::vector<size_t> start(n + 1, 0), neighbours(edges.size() * 2);
    std::vector<bool> fixed(n, false);
    for (const auto& e : edges) {
        // Counts go one slot late so the running sum yields row starts: one triangle gives
        // 0,2,2,2, then 0,2,4,6.
        ++start[e.a + 1];
        ++start[e.b + 1];
        if (keepBorders && e.faceCount == 1) fixed[e.a] = fixed[e.b] = true;
    }
    for (size_t v = 0; v < n; ++v) start[v + 1] += start[v];
    // Write cursors are a copy, since start must keep the row bounds for the passes below.
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (const auto& e : edges) {
        neighbours[fill[e.a]++] = e.b;
        neighbours[fill[e.b]++] = e.a;
    }

    // A stripe per few thousand vertices: waking the workers every iteration costs more
    // than a small mesh's whole pass (one stripe runs on the calling thread).
    constexpr size_t kVerticesPerStripe = 4096;
    // Rounded up: 10000 vertices give 3 stripes.
    const double stripes = static_cast<double>((n + kVerticesPerStripe - 1) / kVerticesPerStripe);
    // Passes read vertices and write next, so the result does not depend on the order vertices are
    // visited in.
    std::vector<cv::Point3f> next(vertices);
    for (size_t it = 0; it < iterations; ++it) {
        parallelFor(cv::Range(0, static_cast<int>(n)), [&](const cv::Range& r) {
            for (int v = r.start; v < r.end; ++v) {
                const size_t count = start[v + 1] - start[v];
                if (count == 0 || fixed[v]) {
                    next[v] = vertices[v];
                    continue;
                }
                cv::Point3f sum(0.f, 0.f, 0.f);
                for (size_t k = start[v]; k < start[v + 1]; ++k) sum += vertices[neighbours[k]];
                next[v] = sum * (1.f / static_cast<float>(count));
            }
        }, stripes);
        vertices.swap(next);
    }
    LOG(INFO) << "done.";
}

}  // namespace velkora
