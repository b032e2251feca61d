/*
 * Tidies the open borders of a mesh in place. Edges that belong to one face are chained into
 * loops, and each loop is walked in rounds, cutting ears and filling narrow notches with new
 * triangles, until a whole round changes nothing; the vertices left in it are then smoothed. Cut
 * faces are only made degenerate during the walk, because the edge map refers to faces by index,
 * and one pass at the end drops them before unused vertices go. The edge map and adjacency lists
 * are shared by all loops and grow as notches are filled.
 */
#include "velkora/mesh/refine_borders.h"

#include <algorithm>
#include <cmath>

#include <glog/logging.h>

#include "face_index_check.h"
#include "velkora/core/edge_faces_map.h"
#include "velkora/mesh/border_loops.h"
#include "velkora/mesh/mesh_cleanup.h"

namespace velkora {
namespace {

using Edge = std::pair<size_t, size_t>;

// Smaller index first, so both directions of an edge find the same entry: (7, 3) and (3, 7) both
// give (3, 7).
Edge edgeKey(size_t a, size_t b) { return a < b ? Edge(a, b) : Edge(b, a); }

// Position of the last occurrence of v in face, or face.size().
size_t lastPosition(const std::vector<size_t>& face, size_t v) {
    for (size_t p = face.size(); p-- > 0;)
        if (face[p] == v) return p;
    return face.size();
}

void removeAll(std::vector<size_t>& list, size_t v) { list.erase(std::remove(list.begin(), list.end(), v), list.end()); }

// Whether a fill of the notch prev-cur-next would overlap a face already at cur: some
// other neighbour w of cur closes a triangle with next (or prev) on the notch's side.
bool fillOverlaps(const std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& adjacency,
                  size_t prev, size_t cur, size_t next) {
    const cv::Point3f a = vertices[next] - vertices[cur], b = vertices[prev] - vertices[cur];
    for (size_t w : adjacency[cur]) {
        if (w == prev || w == next) continue;
        const cv::Point3f wv = vertices[w] - vertices[cur];
        for (size_t x : adjacency[w]) {
            if (x == next) {
                // bPerp is the part of b at right angles to a, and bPerp.dot(b) its squared
                // length, so the product is positive when w lies on prev's side of a. With a = (1,
                // 0, 0) and b = (1, 1, 0), bPerp is (0, 1, 0): wv = (1, 2, 0) overlaps, (1, -1, 0)
                // does not.
                const cv::Point3f bPerp = b - (a.dot(b) / a.dot(a)) * a;
                if (bPerp.dot(wv) * bPerp.dot(b) > 0.f) return true;
            }
            if (x == prev) {
                const cv::Point3f aPerp = a - (a.dot(b) / b.dot(b)) * b;
                if (aPerp.dot(a) * aPerp.dot(wv) > 0.f) return true;
            }
        }
    }
    return false;
}

}  // namespace

void refineBorders(std::vector<cv::Point3f>& vertices, std::vector<std::vector<size_t>>& faces,
                   std::vector<std::vector<cv::Point2d>>* uvMapping, float maxGap) {
    LOG(INFO) << "Refining borders...";
    checkFaceIndices(faces, vertices.size());
    if (uvMapping) {
        VK_CHECK_EQ(uvMapping->size(), faces.size());
        for (size_t i = 0; i < faces.size(); ++i) VK_CHECK_EQ((*uvMapping)[i].size(), faces[i].size());
    }
    // Kept to restore the input when the refinement leaves no proper face.
    const std::vector<cv::Point3f> inputVertices = vertices;
    const std::vector<std::vector<size_t>> inputFaces = faces;
    std::vector<std::vector<cv::Point2d>> inputUv;
    if (uvMapping) inputUv = *uvMapping;

    EdgeFacesMap edgeFaces;
    buildEdgeFacesMap(faces, edgeFaces);
    std::vector<std::vector<size_t>> adjacency(vertices.size());
    for (const auto& entry : edgeFaces)
        if (entry.second.size() == 1) {
            adjacency[entry.first.first].push_back(entry.first.second);
            adjacency[entry.first.second].push_back(entry.first.first);
        }
    std::vector<std::vector<size_t>> loops;
    extractBorderLoops(adjacency, loops, 3);

    // The lists held border edges alone for the loop search; the overlap test needs neighbours
    // across all edges, so they are refilled.
    for (auto& list : adjacency) list.clear();
    for (const auto& entry : edgeFaces) {
        adjacency[entry.first.first].push_back(entry.first.second);
        adjacency[entry.first.second].push_back(entry.first.first);
    }
    std::vector<cv::Point2d> vertexUv(vertices.size(), cv::Point2d(0, 0));
    if (uvMapping)
        for (size_t f = 0; f < faces.size(); ++f)
            for (size_t k = 0; k < faces[f].size(); ++k) vertexUv[faces[f][k]] = (*uvMapping)[f][k];

    for (auto& loop : loops) {
        // Does the loop run with the winding of the faces along it?
        size_t agree = 0, disagree = 0;
        for (size_t k = 0; k < loop.size(); ++k) {
            const size_t a = loop[k], b = loop[(k + 1) % loop.size()];
            for (size_t f : edgeFaces[edgeKey(a, b)]) {
                const auto& face = faces[f];
                const size_t pa = lastPosition(face, a), pb = lastPosition(face, b);
                if (pb == (pa + 1) % face.size()) ++agree;
                else ++disagree;
            }
        }

        // After a cut or fill, i stays put because the following vertex slides into its place.
        // Each change shortens the loop, so the rounds come to an end.
        size_t i = 0;
        bool changed = false;
        while (loop.size() > 2) {
            const size_t n = loop.size();
            if (i == n) {
                if (!changed) break;
                i = 0;
                changed = false;
            }
            const size_t cur = loop[i], next = loop[(i + 1) % n], prev = loop[(i + n - 1) % n];

            // Ear: one face holds both border edges at cur; collapsing it onto cur makes
            // it degenerate, and the clean-up below drops it.
            bool cut = false;
            const auto entry = edgeFaces.find(edgeKey(cur, next));
            if (entry != edgeFaces.end())
                for (size_t f : entry->second) {
                    auto corner = std::find(faces[f].begin(), faces[f].end(), prev);
                    if (corner == faces[f].end()) continue;
                    *corner = cur;
                    removeAll(adjacency[prev], cur);
                    removeAll(adjacency[next], cur);
                    cut = true;
                    break;
                }
            if (cut) {
                loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
                continue;
            }

            const cv::Point3f e1 = vertices[prev] - vertices[cur], e2 = vertices[next] - vertices[cur];
            const float cosine = static_cast<float>((1.0 / (cv::norm(e1) * cv::norm(e2))) * e1.dot(e2));
            const float gap = static_cast<float>(cv::norm(vertices[prev] - vertices[next]));
            // Notches wider than about 134 degrees stay open: 135 degrees gives -0.707 and is
            // skipped, 120 gives -0.5 and may be filled. A zero-length edge yields infinity times
            // zero, a NaN, and is skipped before the overlap test divides by its length.
            if (std::isnan(cosine) || std::isnan(gap) || cosine <= -0.7f || gap >= maxGap ||
                fillOverlaps(vertices, adjacency, prev, cur, next)) {
                ++i;
                continue;
            }

            adjacency[prev].push_back(next);
            adjacency[next].push_back(prev);
            // faces.size() is the index the triangle is about to get, so this must come before the
            // push_back. The entry lets later ear tests find the new face.
            edgeFaces[edgeKey(prev, next)].push_back(faces.size());
            // Neighbouring faces should run along a shared edge in opposite directions. If the old
            // ones run prev to cur, the new one runs cur to prev; its third edge then runs prev to
            // next, so the vote still holds for the shortened loop.
            if (agree >= disagree) faces.push_back({next, cur, prev});
            else faces.push_back({prev, cur, next});
            if (uvMapping) {
                const auto& face = faces.back();
                uvMapping->push_back({vertexUv[face[0]], vertexUv[face[1]], vertexUv[face[2]]});
            }
            loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
        }

        if (loop.size() > 2) {
            // In place: later vertices see the already moved earlier ones.
            const size_t n = loop.size();
            for (int pass = 0; pass < 2; ++pass)
                for (size_t k = 0; k < n; ++k) {
                    cv::Point3f& c = vertices[loop[k]];
                    const cv::Point3f& s = vertices[loop[(k + 1) % n]];
                    const cv::Point3f& p = vertices[loop[(k + n - 1) % n]];
                    // Equals 0.6 * c + 0.2 * (s + p): a point at height 1 between neighbours at 0
                    // drops to 0.6.
                    c = ((s - (c + c)) + p) * 0.2f + c;
                }
        }
    }

    std::vector<std::vector<size_t>> keptFaces;
    std::vector<std::vector<cv::Point2d>> keptUv;
    keptFaces.reserve(faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        if (hasRepeatedConsecutiveIndex(faces[f])) continue;
        keptFaces.push_back(std::move(faces[f]));
        if (uvMapping) keptUv.push_back(std::move((*uvMapping)[f]));
    }
    if (keptFaces.empty()) {
        LOG(INFO) << "Empty mesh after refining borders! Refining borders canceled!";
        vertices = inputVertices;
        faces = inputFaces;
        if (uvMapping) *uvMapping = inputUv;
    } else {
        faces.swap(keptFaces);
        if (uvMapping) uvMapping->swap(keptUv);
        // Runs after the collapsed ears are gone, as they would still mark their vertices as used.
        // UVs are stored per corner, so renumbering leaves them valid.
        removeUnusedVertices(vertices, faces);
    }
    LOG(INFO) << "done.";
}

}  // namespace velkora
