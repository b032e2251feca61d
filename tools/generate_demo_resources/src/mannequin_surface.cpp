/*
 * Turns the implicit solid into a triangle mesh. Sampling walks a grid in small blocks, skips
 * those too far from the surface and gathers points with normals; the reconstruction makes
 * triangles of them, which are then cut to one component, pushed back onto the solid and
 * simplified. The order matters: the projection works on the vertices that remain, and the
 * collapse weights are read from their projected positions. Each parallel loop writes only to the
 * slot of its own index, so threads share no output.
 */
#include "mannequin_surface.h"

#include <cmath>
#include <limits>

#include "largest_component.h"
#include "mannequin_shape.h"
#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/mesh/mesh_cleanup.h"
#include "velkora/mesh/mesh_simplifier.h"
#include "velkora/poisson/poisson_reconstruction.h"

namespace velkora::demo {

namespace {

constexpr int kBlock = 8;  // grid cells per block side

// The solid lies inside this box with a margin.
const cv::Point3d kBoxMin(-0.92, -0.02, -0.18), kBoxMax(0.92, 1.76, 0.24);

// The two lists run in parallel: points[i] has normals[i].
struct BlockSamples {
    std::vector<cv::Point3f> points, normals;
};

void sampleBlock(const cv::Point3d& origin, double h, BlockSamples& out) {
    // Eight cells need nine nodes per axis. The ninth serves only as the far end of an edge along
    // that axis, so the loops below can look one node ahead without leaving d.
    const int n = kBlock + 1;
    std::vector<double> d(n * n * n);
    auto at = [n](int i, int j, int k) { return (k * n + j) * n + i; };
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                d[at(i, j, k)] = mannequinDistance(origin + cv::Point3d(i * h, j * h, k * h)).distance;
    // Each block owns the edges that start at its first kBlock nodes on every axis.
    const int step[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < kBlock; ++k)
        for (int j = 0; j < kBlock; ++j)
            for (int i = 0; i < kBlock; ++i)
                for (const auto& s : step) {
                    const double a = d[at(i, j, k)], b = d[at(i + s[0], j + s[1], k + s[2])];
                    // A distance of exactly 0 counts as outside. Past this test one end is
                    // negative and the other is not, so a - b cannot be 0.
                    if ((a < 0) == (b < 0)) continue;
                    // The crossing is found by linear interpolation: a = 0.001 and b = -0.003 give
                    // t = 0.25, a quarter of the way along the edge.
                    const double t = a / (a - b);
                    const cv::Point3d p = origin + cv::Point3d((i + t * s[0]) * h, (j + t * s[1]) * h, (k + t * s[2]) * h);
                    const cv::Point3d normal = mannequinNormal(p);
                    out.points.emplace_back(float(p.x), float(p.y), float(p.z));
                    out.normals.emplace_back(float(normal.x), float(normal.y), float(normal.z));
                }
}

// Collapses are this much costlier on the head and neck, so they keep their detail.
float collapseWeight(const cv::Point3f& p, float headWeight) {
    const double dy = p.y - 1.58, r = std::sqrt(double(p.x) * p.x + double(p.z) * p.z);
    // The outstretched arms reach into the height range of the ramp below, so height alone would
    // give them extra weight; the distance from the vertical axis rules them out.
    if (r > 0.16) return 1.f;
    // From the chin's underside up.
    return float(1.0 + (headWeight - 1.0) * smoothstep(-0.16, -0.10, dy));
}

}  // namespace

void sampleMannequin(double h, std::vector<cv::Point3f>& points, std::vector<cv::Point3f>& normals) {
    VK_CHECK(h > 0);
    const double side = h * kBlock;
    const int bx = int(std::ceil((kBoxMax.x - kBoxMin.x) / side)), by = int(std::ceil((kBoxMax.y - kBoxMin.y) / side)),
              bz = int(std::ceil((kBoxMax.z - kBoxMin.z) / side));
    std::vector<BlockSamples> blocks(size_t(bx) * by * bz);
    // Half the block's diagonal plus one grid step: with h = 0.004 the side is 0.032 and the reach
    // about 0.032. A centre farther than that from the surface means no crossing in the block; the
    // extra step leaves room for the distance being approximate.
    const double reach = side * std::sqrt(3.0) * 0.5 + h;
    parallelFor(cv::Range(0, int(blocks.size())), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            // Undoes b = (k * by + j) * bx + i, with x running fastest.
            const int i = b % bx, j = (b / bx) % by, k = b / (bx * by);
            const cv::Point3d origin = kBoxMin + cv::Point3d(i * side, j * side, k * side);
            const cv::Point3d centre = origin + cv::Point3d(side, side, side) * 0.5;
            if (std::fabs(mannequinDistance(centre).distance) > reach) continue;
            sampleBlock(origin, h, blocks[b]);
        }
    });
    points.clear();
    normals.clear();
    // Joined by block index, not by the order in which threads finish, which keeps the output the
    // same on every run.
    for (const BlockSamples& b : blocks) {
        points.insert(points.end(), b.points.begin(), b.points.end());
        normals.insert(normals.end(), b.normals.begin(), b.normals.end());
    }
}

TriangleSurface buildMannequinSurface(const SurfaceSettings& settings) {
    std::vector<cv::Point3f> points, normals;
    sampleMannequin(settings.sampleSpacing, points, normals);

    poisson::ReconstructionConfig config;
    config.depth = settings.depth;
    config.kernelDepth = settings.depth - 2;
    std::vector<cv::Point3f> vertices;
    std::vector<std::vector<uint64_t>> polygons;
    poisson::runPoissonReconstruction(points, normals, vertices, polygons, config);

    Faces faces;
    faces.reserve(polygons.size());
    for (const auto& polygon : polygons) {
        VK_CHECK_EQ(polygon.size(), 3u) << "the reconstruction gives triangles";
        faces.push_back({size_t(polygon[0]), size_t(polygon[1]), size_t(polygon[2])});
    }
    // Stray bits of the reconstruction far from the samples go; the body stays.
    VK_CHECK(!faces.empty()) << "the reconstruction gave no surface";
    Faces kept;
    // Whole faces are copied with their old vertex indices, so the vertex list is cleaned together
    // with them, before anything is sized by it.
    for (size_t f : largestComponent(faces)) kept.push_back(faces[f]);
    removeUnusedVertices(vertices, kept);

    // The reconstruction smooths the solid a little; its vertices go back onto it.
    parallelFor(cv::Range(0, int(vertices.size())), [&](const cv::Range& range) {
        for (int v = range.start; v < range.end; ++v) {
            const cv::Point3d p = projectToMannequin(cv::Point3d(vertices[v].x, vertices[v].y, vertices[v].z));
            vertices[v] = cv::Point3f(float(p.x), float(p.y), float(p.z));
        }
    });

    // One weight per vertex, under the same index, so vertices must not be reordered between here
    // and the simplifier.
    std::vector<float> weights(vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v) weights[v] = collapseWeight(vertices[v], settings.headWeight);
    const SimplifierSettings simplifier(false, 0.2f, 8);
    std::vector<std::vector<cv::Point3f>> outVertices;
    std::vector<Faces> outFaces;
    simplifyMesh(simplifier, vertices, weights, kept,
                 {SimplificationLevel(settings.targetFaces, 0, 0.f, std::numeric_limits<float>::max())}, outVertices,
                 outFaces);
    TriangleSurface surface;
    // A single level was requested, so its mesh is at index 0.
    surface.vertices = std::move(outVertices[0]);
    surface.faces = std::move(outFaces[0]);
    return surface;
}

}  // namespace velkora::demo
