/*
 * Closes the hole left by a plane cut by triangulating its contour in x and y. The points are
 * sorted by height and classified by their neighbours; an upward and then a downward sweep add
 * diagonals that split the contour into pieces monotone in y, and each piece is triangulated from
 * its lowest point up. The steps share the linked contour: the sweeps append copied points to it
 * and rewrite links and types, which the triangulation then relies on. The cap faces join the mesh
 * last, after optional walls and ModifyTriangulation.
 */
#include "velkora/mesh/cap_plane_cut.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/mesh/modify_triangulation.h"

namespace velkora {
namespace {

using Contour = std::vector<ContourPoint>;

// Upper means both neighbours are lower, lower means both are higher, and regular means one of
// each. With neighbours at y 1 and 2, a point at y 3 is upper; the sign of its turn then decides
// between reflex and convex.
enum PointType { kRegular = 0, kUpperReflex = 1, kUpperConvex = 2, kLowerReflex = 3, kLowerConvex = 4 };

// Quicksort of indices[first..last] by y with a middle pivot.
void SortContourByY(const Contour& contour, std::vector<int>& indices, int first, int last) {
    // Only the left part recurses; the right part is handled by the next round of this loop.
    for (;;) {
        int i = first, j = last;
        const float pivot = contour[indices[(first + last) / 2]].y;
        do {
            while (i < last && contour[indices[i]].y < pivot) ++i;
            while (j > first && contour[indices[j]].y > pivot) --j;
            if (i <= j) {
                std::swap(indices[i], indices[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (first < j) SortContourByY(contour, indices, first, j);
        if (i >= last) return;
        first = i;
    }
}

// Signed turn prev -> p -> next; non-negative is convex for a counter-clockwise polygon.
float pointTurn(const Contour& c, const ContourPoint& p) {
    const ContourPoint &a = c[p.prev], &b = c[p.next];
    return (a.x - p.x) * (p.y - b.y) - (p.x - b.x) * (a.y - p.y);
}

// A point level with a neighbour matches no branch and keeps its old type, so heights must differ
// before this runs.
void classify(Contour& contour) {
    for (auto& p : contour) {
        const float yp = contour[p.prev].y, yn = contour[p.next].y;
        if ((yp < p.y && yn > p.y) || (yp > p.y && yn < p.y)) {
            p.type = kRegular;
        } else if (yp < p.y && yn < p.y) {
            p.type = pointTurn(contour, p) < 0 ? kUpperReflex : kUpperConvex;
        } else if (yp > p.y && yn > p.y) {
            p.type = pointTurn(contour, p) < 0 ? kLowerReflex : kLowerConvex;
        }
    }
}

// The active edge nearest to p on its left (direction +1) or right (-1) at p's height.
int FindEdgeBeside(const Contour& contour, const std::vector<int>& active, int p, int direction) {
    const float x = contour[p].x, y = contour[p].y;
    const float dir = static_cast<float>(direction);
    // Comparing values multiplied by dir lets one test serve both sides. For x = 5 and crossings
    // at 1, 3 and 8, direction +1 picks 3 and direction -1 picks 8. A crossing exactly at x is not
    // counted.
    float best = dir * -1e30f;
    int result = -1;
    for (int e : active) {
        const ContourPoint &pe = contour[e], &pq = contour[pe.prev];
        if (y > pe.y && y > pq.y) LOG(WARNING) << "up";
        if (pe.y > y && pq.y > y) LOG(WARNING) << "down";
        const float xi = (pq.x - pe.x) * (y - pe.y) / (pq.y - pe.y) + pe.x;
        if (dir * x > dir * xi && dir * xi > dir * best) {
            best = xi;
            result = e;
        }
    }
    if (result < 0) LOG(WARNING) << "!";
    return result;
}

// Position in `active` of the edge that ends at a (its prev is a), or -1.
int edgeEndingAt(const Contour& contour, const std::vector<int>& active, int a) {
    for (size_t k = 0; k < active.size(); ++k)
        if (contour[active[k]].prev == a) return static_cast<int>(k);
    return -1;
}

// Swapping in the last entry changes the order, which is harmless because every search scans the
// whole list.
void removeAt(std::vector<int>& active, int k) {
    active[k] = active.back();
    active.pop_back();
}

// Steps 1-2 of a diagonal a-h: copies N1 of a and N2 of h.
int copyEnds(Contour& contour, std::vector<int>& indices, int a, int h) {
    // The copies are taken while a still has its old prev and h its old next, since the second
    // loop needs those links. They keep the position and mesh vertex, so both sides of the
    // diagonal use the same corners. Both are also added to indices so that a later sort includes
    // them.
    const int n1 = static_cast<int>(contour.size());
    ContourPoint c1 = contour[a];
    c1.next = n1 + 1;
    c1.spare = -1;
    ContourPoint c2 = contour[h];
    c2.prev = n1;
    c2.spare = -1;
    contour.push_back(c1);
    indices.push_back(n1);
    contour.push_back(c2);
    indices.push_back(n1 + 1);
    return n1;
}

// Steps 3-4: the loop through a and h splits into a -> ... -> h -> a and N1 -> N2 -> ...
void relink(Contour& contour, int a, int h, int n1) {
    // The outer neighbours are redirected before a and h lose their old links. With a = 5, h = 2
    // and ten points in one ring, n1 is 10: the ring becomes 5, 6, ..., 9, 0, 1, 2 and 10, 11, 3,
    // 4. A diagonal leads from a to the side where it had no neighbour, so a and its copy both
    // become regular.
    contour[contour[a].prev].next = n1;
    contour[contour[h].next].prev = n1 + 1;
    contour[a].prev = h;
    contour[h].next = a;
    contour[a].type = kRegular;
    contour[n1].type = kRegular;
}

bool validAnchor(const Contour& contour, int h) {
    if (h >= 0 && h < static_cast<int>(contour.size())) return true;
    LOG(ERROR) << "Failed!";
    return false;
}

// Removes lower reflex points by joining each to a point below it. An entry e in active stands for
// the edge from e's prev to e, here the left boundary of a region the sweep is inside of, given a
// contour with its interior to the left of the next direction. That edge's anchor is the latest
// point met in the region, the one a diagonal can reach.
bool SweepUp(Contour& contour, std::vector<int>& indices) {
    std::vector<int> active;
    // Fixed before the loop: copies appended by diagonals get their types on the spot and are not
    // visited in this sweep.
    const size_t n = contour.size();
    for (size_t idx = 0; idx < n; ++idx) {
        const int a = indices[idx];
        switch (contour[a].type) {
            case kRegular: {
                // With prev above, a lies on a left boundary and its upper edge takes over from
                // the lower one. Otherwise a lies on the right boundary and only becomes the
                // anchor of the edge to its left.
                if (contour[contour[a].prev].y > contour[a].y) {
                    const int k = edgeEndingAt(contour, active, a);
                    if (k < 0) {
                        LOG(ERROR) << "Failed at regular node";
                        return false;
                    }
                    active[k] = a;
                    contour[a].anchor = a;
                } else {
                    const int k = FindEdgeBeside(contour, active, a, +1);
                    if (k < 0) {
                        LOG(ERROR) << "Failed!";
                        return false;
                    }
                    contour[k].anchor = a;
                }
                break;
            }
            case kUpperReflex: {
                const int e = edgeEndingAt(contour, active, a);
                if (e < 0) {
                    LOG(ERROR) << "Failed at merge node";
                    return false;
                }
                // Two regions meet here. The right one loses its left edge, and the merged region
                // keeps the left one's edge with a as its anchor.
                removeAt(active, e);
                const int k = FindEdgeBeside(contour, active, a, +1);
                if (k < 0) {
                    LOG(ERROR) << "Failed!";
                    return false;
                }
                contour[k].anchor = a;
                break;
            }
            case kUpperConvex: {
                const int e = edgeEndingAt(contour, active, a);
                if (e < 0) {
                    LOG(ERROR) << "Failed at end node";
                    return false;
                }
                removeAt(active, e);
                break;
            }
            case kLowerReflex: {
                const int k = FindEdgeBeside(contour, active, a, +1);
                if (k < 0) {
                    LOG(ERROR) << "Failed!";
                    return false;
                }
                const int h = contour[k].anchor;
                if (!validAnchor(contour, h)) return false;
                // Read before relinking, because the types of h and its copy depend on what h was.
                const int hType = contour[h].type;
                const int n1 = copyEnds(contour, indices, a, h);
                if (contour[a].prev < 0 || contour[h].next < 0) {
                    LOG(ERROR) << "Failed!";
                    return false;
                }
                relink(contour, a, h, n1);
                // The diagonal gives h and its copy a new neighbour above. If h had its prev
                // above, h now has both neighbours above and starts a piece, while the copy stays
                // regular; if its prev was below, the roles swap. An upper reflex h had both
                // neighbours below, so both copies become regular. A lower convex h needs no
                // change, as both copies remain lowest points.
                if (hType == kRegular) {
                    if (contour[contour[h].prev].y > contour[h].y) {
                        contour[h].type = kLowerConvex;
                        contour[n1 + 1].type = kRegular;
                    } else {
                        contour[n1 + 1].type = kLowerConvex;
                    }
                } else if (hType == kUpperReflex) {
                    contour[h].type = kRegular;
                    contour[n1 + 1].type = kRegular;
                }
                contour[k].anchor = a;
                // The region now continues as two: edge k bounds the left one, and the copy n1,
                // which kept a's old prev, bounds the right one.
                active.push_back(n1);
                contour[n1].anchor = n1;
                break;
            }
            case kLowerConvex:
                active.push_back(a);
                contour[a].anchor = a;
                break;
            default:
                LOG(ERROR) << "Wrong point type!";
                return false;
        }
    }
    return true;
}

// The upward sweep turned half round: it goes from the highest point down, keeps right boundary
// edges in active and joins upper reflex points to an anchor above them. It has to run second and
// sort again, because the first sweep appended points that must be visited in height order.
bool SweepDown(Contour& contour, std::vector<int>& indices) {
    SortContourByY(contour, indices, 0, static_cast<int>(indices.size()) - 1);
    std::vector<int> active;
    const int n = static_cast<int>(contour.size());
    for (int idx = n - 1; idx >= 0; --idx) {
        const int a = indices[idx];
        switch (contour[a].type) {
            case kRegular: {
                if (contour[a].y > contour[contour[a].prev].y) {
                    const int k = edgeEndingAt(contour, active, a);
                    if (k < 0) {
                        LOG(ERROR) << "Failed at regular node";
                        return false;
                    }
                    active[k] = a;
                    contour[a].anchor = a;
                } else {
                    const int k = FindEdgeBeside(contour, active, a, -1);
                    if (k < 0) {
                        LOG(ERROR) << "Failed!";
                        return false;
                    }
                    contour[k].anchor = a;
                }
                break;
            }
            case kUpperReflex: {
                const int k = FindEdgeBeside(contour, active, a, -1);
                if (k < 0) {
                    LOG(ERROR) << "Failed!";
                    return false;
                }
                const int h = contour[k].anchor;
                if (!validAnchor(contour, h)) return false;
                const int hType = contour[h].type;
                const int n1 = copyEnds(contour, indices, a, h);
                relink(contour, a, h, n1);
                // Here the new neighbour of h lies below. If prev was below too, h becomes the top
                // of its piece and the copy stays regular; otherwise the copy becomes the top.
                // These types matter later, since the triangulation stops at an upper convex
                // point.
                if (hType == kRegular) {
                    if (contour[h].y > contour[contour[h].prev].y) {
                        contour[h].type = kUpperConvex;
                        contour[n1 + 1].type = kRegular;
                    } else {
                        contour[n1 + 1].type = kUpperConvex;
                    }
                }
                contour[k].anchor = a;
                active.push_back(n1);
                contour[n1].anchor = n1;
                break;
            }
            case kUpperConvex:
                active.push_back(a);
                contour[a].anchor = a;
                break;
            case kLowerReflex: {
                const int e = edgeEndingAt(contour, active, a);
                if (e < 0) {
                    LOG(ERROR) << "Failed at merge node";
                    return false;
                }
                removeAt(active, e);
                const int k = FindEdgeBeside(contour, active, a, -1);
                if (k < 0) {
                    LOG(ERROR) << "Failed!";
                    return false;
                }
                contour[k].anchor = a;
                break;
            }
            case kLowerConvex: {
                const int e = edgeEndingAt(contour, active, a);
                if (e < 0) {
                    LOG(ERROR) << "Failed at end node";
                    return false;
                }
                removeAt(active, e);
                break;
            }
            default:
                LOG(ERROR) << "Wrong point type!";
                return false;
        }
    }
    return true;
}

// Positive when p, q, r turn left, negative when they turn right, zero when they are in line.
float chainTurn(const Contour& c, int p, int q, int r) {
    return (c[q].x - c[p].x) * (c[r].y - c[q].y) - (c[q].y - c[p].y) * (c[r].x - c[q].x);
}

// Each lower convex point starts one piece. From it, b climbs the left chain along prev and c the
// right chain along next, and the lower of the two is taken each time, which merges both chains by
// height. The stack holds points still waiting for triangles. For a counter-clockwise contour the
// faces come out clockwise in x and y; reverse swaps two corners to flip them.
bool TriangulateMonotonePieces(Contour& contour, std::vector<std::vector<size_t>>& capFaces, bool reverse) {
    const int n = static_cast<int>(contour.size());
    auto valid = [n](int i) { return i >= 0 && i < n; };
    auto emit = [&](int p, int q, int r) {
        std::vector<size_t> face = {size_t(contour[p].vertex), size_t(contour[q].vertex), size_t(contour[r].vertex)};
        if (reverse) std::swap(face[0], face[1]);
        capFaces.push_back(face);
    };
    std::vector<int> stack;
    for (int s = n - 1; s >= 0; --s) {
        if (contour[s].type != kLowerConvex) continue;
        stack.assign(1, s);
        int b = contour[s].prev, c = contour[s].next;
        if (!valid(b) || !valid(c)) {
            LOG(ERROR) << "wrong index";
            return false;
        }
        if (contour[c].y > contour[b].y) {
            stack.push_back(b);
            // The sweeps no longer need anchor, so it now records the chain: 1 for the prev side,
            // 2 for the next side.
            contour[b].anchor = 1;
            b = contour[b].prev;
        } else {
            stack.push_back(c);
            contour[c].anchor = 2;
            c = contour[c].next;
        }
        // A well-formed piece reaches its top within the contour's size.
        bool done = false;
        for (int steps = 0; steps <= n && !done; ++steps) {
            if (!valid(b) || !valid(c)) {
                LOG(ERROR) << "wrong index";
                return false;
            }
            const bool left = contour[c].y > contour[b].y;
            const int v = left ? b : c;
            const int mark = left ? 1 : 2;
            if (contour[stack.back()].anchor == mark) {
                // On the same chain, triangles are cut off only while the corner at s1 bends
                // inwards to the piece; a reflex corner stays on the stack until a later point can
                // see it. Points in line are cut off as well.
                while (stack.size() >= 2) {
                    const int s1 = stack.back(), s2 = stack[stack.size() - 2];
                    const float t = chainTurn(contour, s2, s1, v);
                    if (left ? t > 0 : t < 0) break;
                    if (left) emit(s2, s1, v);
                    else emit(s1, s2, v);
                    stack.pop_back();
                }
            } else {
                // A point on the opposite chain sees the whole stack, so it forms a fan: three
                // waiting points give two triangles. Only the topmost one remains open afterwards.
                for (size_t i = 0; i + 1 < stack.size(); ++i) {
                    if (left) emit(stack[i + 1], stack[i], v);
                    else emit(stack[i], stack[i + 1], v);
                }
                stack.assign(1, stack.back());
            }
            stack.push_back(v);
            contour[v].anchor = mark;
            if (contour[v].type == kUpperConvex) {
                done = true;
            } else if (left) {
                b = contour[b].prev;
            } else {
                c = contour[c].next;
            }
        }
        if (!done) {
            LOG(ERROR) << "Monotone piece starting at point " << s << " does not reach its top";
            return false;
        }
    }
    return true;
}

// Extrudes each contour loop by t along z: a loop of 4 points adds 4 vertices and 8 wall
// triangles. It must run before the sweeps, whose diagonals would break the loops it follows
// through prev.
bool AddCutThickness(Contour& contour, std::vector<cv::Point3f>& vertices, std::vector<std::vector<size_t>>& faces,
                     float t) {
    LOG(INFO) << "Add cut thickness " << t << "...";
    const size_t n = contour.size();
    std::vector<bool> visited(n, false);
    std::vector<int> loop;
    for (size_t i = 0; i < n; ++i) {
        if (visited[i]) continue;
        LOG(INFO) << "Processing contour starting in #" << i;
        loop.clear();
        int p = static_cast<int>(i);
        do {
            // A prev chain that runs into a ring without its starting point would never return, so
            // its length is capped.
            if (loop.size() > n) {
                LOG(ERROR) << "Contour starting in #" << i << " does not close";
                return false;
            }
            visited[p] = true;
            loop.push_back(p);
            p = contour[p].prev;
        } while (p != static_cast<int>(i));
        const size_t m = loop.size();
        LOG(INFO) << "Contour size is: " << m;
        const size_t d = vertices.size();
        for (size_t k = 0; k < m; ++k) {
            const size_t here = size_t(contour[loop[k]].vertex), there = size_t(contour[loop[(k + 1) % m]].vertex);
            vertices.push_back(vertices[here] + cv::Point3f(0.f, 0.f, t));
            faces.push_back({here, there, d + k});
            faces.push_back({there, d + (k + 1) % m, d + k});
        }
        // The contour moves to the new ring, so the cap closes the far end of the walls. This
        // waits until the walls are built, because they read the old vertex of the following
        // point, and the last one wraps round to the first.
        for (size_t k = 0; k < m; ++k) contour[loop[k]].vertex = static_cast<int>(d + k);
    }
    return true;
}

// Links and vertices of the contour come from the caller: check them before use.
bool validContour(const Contour& contour, size_t vertexCount) {
    const int n = static_cast<int>(contour.size());
    for (const auto& p : contour)
        if (p.prev < 0 || p.prev >= n || p.next < 0 || p.next >= n || p.vertex < 0 ||
            static_cast<size_t>(p.vertex) >= vertexCount) {
            LOG(ERROR) << "Contour point with a link or vertex out of range";
            return false;
        }
    return true;
}

}  // namespace

// Takes the edge length limits from the mesh itself. An edge shared by two faces counts twice in
// the mean. With a mean of 2 and a maxFactor of 1.5, the longest allowed edge is 3. Only the
// mesh's address is kept, so the mesh must outlive its use here.
CutMeshPlaneModifier::CutMeshPlaneModifier(const Mesh& mesh, const CutPlaneParameters& parameters, double maxFactor,
                                           double refineFactor)
    : parameters_(parameters), mesh_(&mesh) {
    double sum = 0, shortest = std::numeric_limits<double>::infinity();
    size_t corners = 0;
    for (const auto& face : mesh.faces) {
        for (size_t i = 0; i < face.size(); ++i) {
            const cv::Point3f d = mesh.vertices[face[(i + 1) % face.size()]] - mesh.vertices[face[i]];
            const double length = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
            sum += length;
            shortest = std::min(shortest, length);
        }
        corners += face.size();
    }
    // No faces: no mean to scale by.
    const double mean = corners ? sum / double(corners) : 0.0;
    parameters_.minEdgeLength = corners ? shortest : 0.0;
    parameters_.maxEdgeLength = mean * maxFactor;
    parameters_.refineEdgeLength = mean * refineFactor;
}

// The contour serves as working storage: its heights may be nudged, and it gains two points per
// diagonal. A false return undoes nothing, so the contour and the mesh may already have changed.
bool CapPlaneCut(CutPlaneParameters parameters, std::vector<ContourPoint>& contour, std::vector<cv::Point3f>& vertices,
                 std::vector<std::vector<size_t>>& faces, std::vector<std::vector<size_t>>* contours,
                 std::vector<std::vector<cv::Point2d>>* uvMapping, std::vector<bool>* faceFlags) {
    if (uvMapping) VK_CHECK_EQ(uvMapping->size(), faces.size());
    if (contour.size() < 3) {
        LOG(ERROR) << "A cut contour needs at least three points, got " << contour.size();
        return false;
    }
    if (faces.empty()) {
        LOG(ERROR) << "Cannot cap a mesh without faces";
        return false;
    }
    if (contour.size() > size_t(std::numeric_limits<int>::max() / 4) || !validContour(contour, vertices.size()))
        return false;

    const int n = static_cast<int>(contour.size());
    std::vector<int> indices(n);
    for (int i = 0; i < n; ++i) indices[i] = i;
    SortContourByY(contour, indices, 0, n - 1);

    // Strictly increasing y along the sorted order, so every point has a type.
    const float first = contour[indices[0]].y, last = contour[indices[n - 1]].y;
    // One millionth of the contour's height, with a floor for flat contours. At a height of 10 the
    // step is about 0.00001, so three points at y = 3 become roughly 3, 3.00001 and 3.00002. Only
    // the contour's copy of y moves, not the mesh vertices.
    const float step = std::max(static_cast<float>((double(last) - double(first)) * 1e-6), 1.1920929e-7f);
    for (int j = 0; j + 1 < n; ++j) {
        ContourPoint &p = contour[indices[j]], &q = contour[indices[j + 1]];
        if (!std::isnan(p.y) && !std::isnan(q.y) && !(q.y > p.y)) q.y = p.y + step;
    }
    classify(contour);

    if (std::fabs(double(parameters.cutThickness)) > 1e-5) {
        if (!AddCutThickness(contour, vertices, faces, parameters.cutThickness)) return false;
        // Only the new wall faces get the cap's UV; existing entries are kept.
        if (uvMapping) uvMapping->resize(faces.size(), std::vector<cv::Point2d>(3, parameters.capUv));
    }
    if (!SweepUp(contour, indices)) return false;
    if (!SweepDown(contour, indices)) return false;
    std::vector<std::vector<size_t>> capFaces;
    if (!TriangulateMonotonePieces(contour, capFaces, parameters.reverseCapOrientation)) return false;
    if (!ModifyTriangulation(vertices, faces, uvMapping, capFaces, contours, parameters.minEdgeLength,
                             parameters.maxEdgeLength, parameters.refineEdgeLength, parameters.qualityRatio))
        return false;

    // The flags are extended twice, around the append: new entries for faces present before the
    // cap become true, those for the cap false. With 100 faces and 20 cap faces, entries 100 to
    // 119 are false. Flags already given keep their values.
    if (faceFlags) faceFlags->resize(faces.size(), true);
    faces.insert(faces.end(), capFaces.begin(), capFaces.end());
    if (uvMapping) uvMapping->resize(faces.size(), std::vector<cv::Point2d>(3, parameters.capUv));
    if (faceFlags) faceFlags->resize(faces.size(), false);

    for (const auto& v : vertices)
        if (v.y > 1e9f) {
            LOG(ERROR) << "BAD vertex!!!";
            return false;
        }
    return true;
}

}  // namespace velkora
