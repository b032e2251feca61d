// Vertex normals and the edge-to-faces map of a 200k-face grid, against OpenMesh's
// normals and half-edge connectivity build, and against a map filled edge by edge.
#include <cstdio>
#include <map>
#include <random>

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include "bench_timer.h"
#include "velkora/core/edge_faces_map.h"
#include "velkora/core/mesh_normals.h"

namespace {

using velkora::bench::bestMs;

using OmMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// The ratio is the reference time over ours, so a value above 1 means ours was faster: 10 ms
// against 25 ms prints 2.50.
void report(const char* name, double ours, const char* reference, double theirs) {
    std::printf("%s: ours %.2f ms, %s %.2f ms, ratio %.2f\n", name, ours, reference, theirs, theirs / ours);
}

}  // namespace

int main() {
    // A jittered 317 x 317 grid: 199712 triangles.
    const int n = 317;
    std::mt19937 rng(1);
    // Grid points are 1 apart and move by at most 0.2 each way, so neighbours along x or y stay at
    // least 0.6 apart and no triangle folds over.
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    std::vector<cv::Point3f> vertices;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) vertices.push_back({x + jitter(rng), y + jitter(rng), jitter(rng)});
    std::vector<std::vector<size_t>> faces;
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            // For x = y = 0 the corners are 0, 1, 317 and 318. The two triangles run along the
            // shared diagonal a-d in opposite directions, the consistent winding that the
            // half-edge structure needs to accept both.
            const size_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
            faces.push_back({a, b, d});
            faces.push_back({a, d, c});
        }

    std::vector<cv::Point3f> normals;
    const double oursNormals = bestMs(5, [&] { velkora::computeNormals(vertices, faces, normals); });

    OmMesh om;
    std::vector<OmMesh::VertexHandle> handles;
    for (const auto& v : vertices) handles.push_back(om.add_vertex(OmMesh::Point(v.x, v.y, v.z)));
    for (const auto& f : faces) om.add_face(handles[f[0]], handles[f[1]], handles[f[2]]);
    // OpenMesh updates only normals that were requested, and it derives the vertex normals from
    // the face normals, so both are needed.
    om.request_face_normals();
    om.request_vertex_normals();
    const double omNormals = bestMs(5, [&] { om.update_normals(); });
    report("vertex normals 200k faces", oursNormals, "OpenMesh", omNormals);

    const double oursMap = bestMs(5, [&] {
        velkora::EdgeFacesMap map;
        velkora::buildEdgeFacesMap(faces, map);
    });
    // Adding the vertices is timed as well, because the half-edge mesh can't take a face without
    // them.
    const double omBuild = bestMs(5, [&] {
        OmMesh m;
        std::vector<OmMesh::VertexHandle> h;
        h.reserve(vertices.size());
        for (const auto& v : vertices) h.push_back(m.add_vertex(OmMesh::Point(v.x, v.y, v.z)));
        for (const auto& f : faces) m.add_face(h[f[0]], h[f[1]], h[f[2]]);
    });
    report("edge map 200k faces vs half-edge build", oursMap, "OpenMesh", omBuild);

    const double perEdge = bestMs(5, [&] {
        velkora::EdgeFacesMap map;
        for (size_t i = 0; i < faces.size(); ++i) {
            std::vector<size_t> s = faces[i];
            // Sorting a copy of the face gives an edge the same key from both its faces: 0, 318,
            // 317 becomes 0, 317, 318 and yields the keys (0,317), (0,318) and (317,318).
            std::sort(s.begin(), s.end());
            for (size_t j = 0; j < s.size(); ++j)
                for (size_t k = j + 1; k < s.size(); ++k) map[{s[j], s[k]}].push_back(i);
        }
    });
    report("edge map 200k faces vs per-edge inserts", oursMap, "per-edge-map", perEdge);
    return 0;
}
