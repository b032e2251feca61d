/*
 * Refines a cap triangulation in the xy plane by flipping edges towards the Delaunay condition and
 * splitting edges at their midpoints. Cap triangles and the mesh faces near them become records
 * linked across shared edges, and two stacks hold the edges to test for a flip and the triangles
 * to test for a split. Pending flips are used up before the next split is considered, and each
 * flip or split queues the neighbourhood it changed. Splitting a border edge also halves the mesh
 * face on its other side, so cap and mesh keep sharing the same vertices. The cap and the contours
 * are rebuilt from the records once both stacks are empty.
 */
#include "velkora/mesh/modify_triangulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <glog/logging.h>

#include "velkora/core/check.h"

namespace velkora {
namespace {

// Links are stored by corner: nb[i] is the record across the edge opposite corner i, or -1 on an
// open edge, and opposite[i] is the corner of that neighbour facing the same edge. For linked
// records, records[nb[i]].nb[opposite[i]] must lead back here.
struct Record {
    int v[3];
    int nb[3] = {-1, -1, -1};
    int8_t opposite[3] = {-1, -1, -1};
    int face = -1;  // -1: cap triangle, else the mesh face
};

// One side of a triangle with its ends in ascending order, so both triangles on an edge produce
// equal keys whatever their winding.
struct EdgeTriple {
    int a, b, record;  // a <= b
    bool less(const EdgeTriple& o) const { return a < o.a || (a == o.a && b < o.b); }
    bool greater(const EdgeTriple& o) const { return o.less(*this); }
    bool sameEdge(const EdgeTriple& o) const { return a == o.a && b == o.b; }
};

// Quicksort with a middle pivot.
void SortEdgeTriples(std::vector<EdgeTriple>& t, int first, int last) {
    for (;;) {
        int i = first, j = last;
        // Copied, because the swaps below may move the element it came from.
        const EdgeTriple pivot = t[(first + last) / 2];
        do {
            while (t[i].less(pivot)) ++i;
            while (t[j].greater(pivot)) --j;
            if (i <= j) {
                std::swap(t[i], t[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        // Recurses into the left part and loops on the right one.
        if (first < j) SortEdgeTriples(t, first, j);
        if (i >= last) return;
        first = i;
    }
}

// Twice the signed xy area of the triangle a, b, c: (0,0), (1,0), (0,1) gives 1, the reverse order
// gives -1, and points on a line give 0.
double turn(const cv::Point3d& a, const cv::Point3d& b, const cv::Point3d& c) {
    return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

// False for -1 too, so an open edge and an edge to a mesh face both count as cap border.
bool isCap(const std::vector<Record>& records, int r) { return r >= 0 && records[r].face < 0; }

// Lengths are taken in xy only. Each edge belongs to the corner it does not touch: d12 to corner
// 0, d20 to corner 1, d01 to corner 2.
void squaredEdges(const std::vector<cv::Point3d>& p, const Record& r, double& d01, double& d12, double& d20) {
    auto d2 = [&](int a, int b) {
        const double dx = p[a].x - p[b].x, dy = p[a].y - p[b].y;
        return dx * dx + dy * dy;
    };
    d01 = d2(r.v[0], r.v[1]);
    d12 = d2(r.v[1], r.v[2]);
    d20 = d2(r.v[2], r.v[0]);
}

// Returns the corner facing the longest edge, which also indexes nb for the neighbour across it.
// On a tie the earlier of d12, d20, d01 wins.
int longestCorner(double d01, double d12, double d20, double& longest) {
    int corner = 0;
    longest = d12;
    if (d20 > longest) longest = d20, corner = 1;
    if (d01 > longest) longest = d01, corner = 2;
    return corner;
}

// Same corner numbering and tie order as longestCorner, so three equal edges give corner 0 from
// both.
int shortestCorner(double d01, double d12, double d20) {
    int corner = 0;
    double shortest = d12;
    if (shortest > d20) shortest = d20, corner = 1;
    if (shortest > d01) corner = 2;
    return corner;
}

// The order of the tests matters: the minimum length vetoes everything, the maximum length then
// forces a split, and only sizes in between are judged by shape. Lengths are compared squared,
// which avoids square roots.
bool NeedsSplit(const std::vector<cv::Point3d>& points, int r, const std::vector<Record>& records,
                double minEdgeLength, double maxEdgeLength, double refineEdgeLength, double qualityRatio) {
    const Record& rec = records[r];
    double d01, d12, d20, longest;
    squaredEdges(points, rec, d01, d12, d20);
    const double shortest = std::min({d01, d12, d20});
    // A triangle with one very short edge is left alone even if another edge exceeds the maximum.
    if (minEdgeLength * minEdgeLength > shortest) return false;
    const int corner = longestCorner(d01, d12, d20, longest);
    if (longest > maxEdgeLength * maxEdgeLength) return true;
    if (refineEdgeLength * refineEdgeLength > longest) return false;
    // The shape test applies only if the longest edge is shared with another cap triangle;
    // otherwise poor shape alone does not split it.
    if (!isCap(records, rec.nb[corner])) return false;
    // Circumradius against the shortest edge, both sides times D^2 so that a
    // degenerate triangle (D = 0) never splits.
    const cv::Point3d &p0 = points[rec.v[0]], &p1 = points[rec.v[1]], &p2 = points[rec.v[2]];
    const double ux = p1.x - p0.x, uy = p1.y - p0.y, vx = p2.x - p0.x, vy = p2.y - p0.y;
    const double u2 = ux * ux + uy * uy, v2 = vx * vx + vy * vy;
    const double D = 2 * (ux * vy - uy * vx);
    const double rx = D * vx - (vy * u2 - uy * v2), ry = D * vy - (ux * v2 - vx * u2);
    // (rx, ry) is D times the vector from the circumcentre to p2. For (0,0), (3,0), (0,4), D is 24
    // and the vector is (-36, 48), so the left side is ratio^2 * 3600 and the right side 9 * 576 =
    // 5184: the triangle splits once the ratio exceeds 1.2, the shortest edge 3 over the radius
    // 2.5.
    return qualityRatio * qualityRatio * (rx * rx + ry * ry) > shortest * D * D;
}

// Holds references to the caller's vertices, faces, UVs and contours, which must outlive it. Mesh
// faces and UVs are edited in place as splits happen; vertices, cap faces and contours are written
// back at the end.
class Refiner {
public:
    Refiner(std::vector<cv::Point3f>& vertices, std::vector<std::vector<size_t>>& faces,
            std::vector<std::vector<cv::Point2d>>* uvMapping, std::vector<std::vector<size_t>>* contours)
        : vertices_(vertices), faces_(faces), uv_(uvMapping), contours_(contours) {}

    bool run(std::vector<std::vector<size_t>>& capFaces, double minEdge, double maxEdge, double refineEdge,
             double ratio);

private:
    bool setup(const std::vector<std::vector<size_t>>& capFaces);
    void flip(int t, int i);
    void chooseAndSplit(int r);
    void split(int t, int o, int popped);
    void splitMeshFace(int face, int kept, int replaced, int mid, int record);
    // Points a neighbour's link back at `record` (mesh neighbours too, so their links
    // never go stale); true when the neighbour is a cap triangle.
    bool linkBack(int record, int corner);
    void writeVertices();
    // Mesh faces split so far already refer to new midpoints, so the vertices must be written even
    // when giving up. Cap faces and contours keep their old content.
    bool fail() {
        writeVertices();
        return false;
    }

    std::vector<cv::Point3f>& vertices_;
    std::vector<std::vector<size_t>>& faces_;
    std::vector<std::vector<cv::Point2d>>* uv_;
    std::vector<std::vector<size_t>>* contours_;
    // Working copy in double; midpoints are appended, so existing indices stay valid.
    std::vector<cv::Point3d> points_;
    std::vector<Record> records_;
    // Pairs of record and corner, naming the edge opposite that corner. An entry may be outdated
    // when popped, so run() looks up the current neighbour again.
    std::vector<std::pair<int, int>> flips_;
    std::vector<int> splits_;
    // Successor of each vertex along its contour, or -1 if it has none; filled only when contours
    // are given.
    std::vector<int> next_;
    // Orientation sign for ShouldFlip: -1 when the cap is counter-clockwise in xy, 1 when
    // clockwise.
    int h_ = 1;
    bool broken_ = false;
};

// Builds the records, their links and the initial stacks. A failure here returns before any of the
// caller's data has changed.
bool Refiner::setup(const std::vector<std::vector<size_t>>& capFaces) {
    const size_t n = vertices_.size();
    for (const auto& f : capFaces)
        if (f.size() < 3 || f[0] >= n || f[1] >= n || f[2] >= n) {
            LOG(ERROR) << "Cap triangle refers to a missing vertex";
            return false;
        }
    points_.reserve(n);
    for (const auto& v : vertices_) points_.emplace_back(v.x, v.y, v.z);

    // The cap is taken to lie at the z of its first vertex. Mesh faces with no corner at exactly
    // this z are left out below, since they cannot share an edge with such a cap.
    const float plane = vertices_[capFaces[0][0]].z;
    double largest = -1;
    for (const auto& f : capFaces) {
        const cv::Point3f &a = vertices_[f[0]], &b = vertices_[f[1]], &c = vertices_[f[2]];
        const double area = double(b.x - a.x) * double(c.y - a.y) - double(c.x - a.x) * double(b.y - a.y);
        // The largest triangle decides the orientation, because the sign of a sliver's area could
        // be rounding noise.
        if (std::fabs(area) > largest) {
            largest = std::fabs(area);
            h_ = area > 0 ? -1 : 1;
        }
    }

    for (const auto& f : capFaces) {
        Record r;
        for (int k = 0; k < 3; ++k) r.v[k] = static_cast<int>(f[k]);
        records_.push_back(r);
    }
    for (size_t fi = 0; fi < faces_.size(); ++fi) {
        const auto& f = faces_[fi];
        // Unlike a bad cap triangle, a mesh face with a bad index is merely left out.
        if (f.size() < 3 || f[0] >= n || f[1] >= n || f[2] >= n) continue;
        if (vertices_[f[0]].z != plane && vertices_[f[1]].z != plane && vertices_[f[2]].z != plane) continue;
        Record r;
        for (int k = 0; k < 3; ++k) r.v[k] = static_cast<int>(f[k]);
        r.face = static_cast<int>(fi);
        records_.push_back(r);
    }

    std::vector<EdgeTriple> triples;
    triples.reserve(records_.size() * 3);
    for (int r = 0; r < static_cast<int>(records_.size()); ++r)
        for (int k = 0; k < 3; ++k) {
            const int a = records_[r].v[k], b = records_[r].v[(k + 1) % 3];
            triples.push_back({std::min(a, b), std::max(a, b), r});
        }
    if (!triples.empty()) SortEdgeTriples(triples, 0, static_cast<int>(triples.size()) - 1);
    // The corner of a record that is not on the edge {a, b}.
    auto apex = [&](int r, int a, int b) {
        for (int k = 0; k < 3; ++k)
            if (records_[r].v[k] != a && records_[r].v[k] != b) return k;
        return -1;
    };
    // After sorting, the sides sharing an edge are adjacent: one alone is an open edge and keeps
    // nb = -1, two are linked to each other, and three or more abort the refinement.
    for (size_t k = 0; k + 1 < triples.size();) {
        if (!triples[k].sameEdge(triples[k + 1])) {
            ++k;
            continue;
        }
        if (k + 2 < triples.size() && triples[k].sameEdge(triples[k + 2])) {
            LOG(WARNING) << "Bad triangulation topology.";
            return false;
        }
        const EdgeTriple &x = triples[k], &y = triples[k + 1];
        const int cx = apex(x.record, x.a, x.b), cy = apex(y.record, y.a, y.b);
        // A triangle that repeats a vertex may have no corner off the edge; it then stays
        // unlinked.
        if (cx >= 0 && cy >= 0 && x.record != y.record) {
            records_[x.record].nb[cx] = y.record;
            records_[x.record].opposite[cx] = static_cast<int8_t>(cy);
            records_[y.record].nb[cy] = x.record;
            records_[y.record].opposite[cy] = static_cast<int8_t>(cx);
        }
        k += 2;
    }

    if (contours_) {
        // Each vertex has a single slot, so a vertex found in two loops keeps the successor
        // written last.
        next_.assign(n, -1);
        for (const auto& loop : *contours_)
            for (size_t i = 0; i < loop.size(); ++i) {
                if (loop[i] >= n || loop[(i + 1) % loop.size()] >= n) {
                    LOG(ERROR) << "Contour refers to a missing vertex";
                    return false;
                }
                next_[loop[i]] = static_cast<int>(loop[(i + 1) % loop.size()]);
            }
    }

    const int caps = static_cast<int>(capFaces.size());
    // Cap records come first, so their indices run from 0 to caps - 1. Requiring nb >= r queues an
    // edge between two cap triangles once, from the lower index.
    for (int r = 0; r < caps; ++r)
        for (int i = 0; i < 3; ++i)
            if (records_[r].nb[i] >= r && isCap(records_, records_[r].nb[i])) flips_.emplace_back(r, i);
    for (int r = 0; r < caps; ++r) splits_.push_back(r);
    return true;
}

// Used after a record has taken over an outer edge from another one. The record's own link must be
// set first, as it tells which slot of the neighbour to update.
bool Refiner::linkBack(int record, int corner) {
    const Record& x = records_[record];
    const int q = x.nb[corner];
    if (q < 0) return false;
    const int slot = x.opposite[corner];
    if (slot >= 0) {
        records_[q].nb[slot] = record;
        records_[q].opposite[slot] = static_cast<int8_t>(corner);
    }
    return isCap(records_, q);
}

// Replaces the shared edge by the other diagonal. With t = (a, b, c) read from corner i and n =
// (d, c, b) read from corner o, the result is t = (a, d, c) and n = (d, a, b). The new diagonal
// a-d faces corner 2 in both, and the four outer edges sit at corners 0 and 1. run() has checked
// the opposite winding this relies on.
void Refiner::flip(int t, int i) {
    const int n = records_[t].nb[i], o = records_[t].opposite[i];
    // Both old records are copied, since each new one mixes fields of the two.
    const Record A = records_[t], B = records_[n];
    auto m = [](int k) { return k % 3; };
    Record& T = records_[t];
    T.v[0] = A.v[i], T.v[1] = B.v[o], T.v[2] = A.v[m(i + 2)];
    T.nb[0] = B.nb[m(o + 2)], T.nb[1] = A.nb[m(i + 1)], T.nb[2] = n;
    T.opposite[0] = B.opposite[m(o + 2)], T.opposite[1] = A.opposite[m(i + 1)], T.opposite[2] = 2;
    Record& N = records_[n];
    N.v[0] = B.v[o], N.v[1] = A.v[i], N.v[2] = B.v[m(o + 2)];
    N.nb[0] = A.nb[m(i + 2)], N.nb[1] = B.nb[m(o + 1)], N.nb[2] = t;
    N.opposite[0] = A.opposite[m(i + 2)], N.opposite[1] = B.opposite[m(o + 1)], N.opposite[2] = 2;
    // The four outer edges now border different triangles, so their neighbours are relinked and
    // edges to cap triangles are tested again.
    for (int x : {t, n})
        for (int c = 0; c < 2; ++c)
            if (linkBack(x, c)) flips_.emplace_back(x, c);
    splits_.push_back(t);
    splits_.push_back(n);
}

// Walks from r across longest edges until it meets a cap border edge or two triangles that share
// their longest edge, and splits there. Cutting r's own edge at once could leave a worse shape in
// a neighbour whose longest edge is another one.
void Refiner::chooseAndSplit(int r) {
    int cur = r, previous = -1, storedCorner = -1;
    // Bounded: a walk longer than the cap would only revisit records.
    for (size_t step = 0; step <= records_.size(); ++step) {
        const Record& rec = records_[cur];
        double d01, d12, d20, longest;
        squaredEdges(points_, rec, d01, d12, d20);
        const int cs = shortestCorner(d01, d12, d20);
        const int cl = longestCorner(d01, d12, d20, longest);
        // Corners cs + 1 and cs + 2 face the two longer edges, so a border edge is split here only
        // if it is not the shortest one.
        if (!isCap(records_, rec.nb[(cs + 1) % 3])) return split(cur, (cs + 1) % 3, r);
        if (!isCap(records_, rec.nb[(cs + 2) % 3])) return split(cur, (cs + 2) % 3, r);
        const int q = rec.nb[cl];
        // Returning to the previous record would mean that both triangles have the same longest
        // edge; storedCorner names it as seen from the previous record.
        if (isCap(records_, q) && q != previous) {
            previous = cur;
            storedCorner = cl;
            cur = q;
            continue;
        }
        // Equal edges at the walk's first record leave no previous one to split.
        if (previous < 0) return split(cur, cl, r);
        return split(previous, storedCorner, r);
    }
    split(cur, 0, r);
}

// Cuts the edge opposite corner o of t at its midpoint. With t = (a, e1, e2), t becomes (a, mid,
// e2) and the new record G is (a, e1, mid). The triangle n across the edge, if there is one, is
// halved likewise, its second half going to the new record H.
void Refiner::split(int t, int o, int popped) {
    auto m = [](int k) { return k % 3; };
    const Record A = records_[t];
    const int n = A.nb[o];
    const Record B = n >= 0 ? records_[n] : Record();
    const int g = A.opposite[o];
    const int mid = static_cast<int>(points_.size());
    const int e1 = A.v[m(o + 1)], e2 = A.v[m(o + 2)];
    points_.push_back(0.5 * (points_[e2] + points_[e1]));

    // If the edge lies on a contour, in either direction, the midpoint is inserted between its
    // ends: 4 -> 7 becomes 4 -> 12 -> 7.
    if (contours_) {
        next_.resize(points_.size(), -1);
        if (next_[e1] == e2) {
            next_[e1] = mid;
            next_[mid] = e2;
        } else if (next_[e2] == e1) {
            next_[e2] = mid;
            next_[mid] = e1;
        }
    }

    // Both records are appended before any reference into records_ is taken, because growth may
    // move the array. A and B are copies for the same reason.
    const int G = static_cast<int>(records_.size());
    records_.emplace_back();
    int H = G;
    if (n >= 0) {
        H = static_cast<int>(records_.size());
        records_.emplace_back();
    }

    Record& T = records_[t];
    T.v[m(o + 1)] = mid;
    T.nb[m(o + 2)] = G;
    T.opposite[m(o + 2)] = 1;
    T.nb[o] = n >= 0 ? H : -1;
    T.opposite[o] = n >= 0 ? 0 : -1;

    // The new halves meet crosswise: t borders H on the e2 side of the midpoint, and n borders G
    // on the e1 side.
    if (n >= 0) {
        Record& N = records_[n];
        N.v[m(g + 1)] = mid;
        N.nb[m(g + 2)] = H;
        N.opposite[m(g + 2)] = 1;
        N.nb[g] = G;
        N.opposite[g] = 0;
        Record& Hr = records_[H];
        Hr.v[0] = B.v[g], Hr.v[1] = B.v[m(g + 1)], Hr.v[2] = mid;
        Hr.nb[0] = t, Hr.nb[1] = n, Hr.nb[2] = B.nb[m(g + 2)];
        Hr.opposite[0] = static_cast<int8_t>(o), Hr.opposite[1] = static_cast<int8_t>(m(g + 2));
        Hr.opposite[2] = B.opposite[m(g + 2)];
        // A mesh half stays a mesh record even if its face cannot be split.
        Hr.face = B.face;
        // H holds the half with B's corner g + 1, so that corner is passed as the one the new face
        // keeps.
        if (B.face >= 0) splitMeshFace(B.face, B.v[m(g + 1)], B.v[m(g + 2)], mid, H);
    }

    Record& Gr = records_[G];
    Gr.v[0] = A.v[o], Gr.v[1] = A.v[m(o + 1)], Gr.v[2] = mid;
    Gr.nb[0] = n, Gr.nb[1] = t, Gr.nb[2] = A.nb[m(o + 2)];
    Gr.opposite[0] = static_cast<int8_t>(g), Gr.opposite[1] = static_cast<int8_t>(m(o + 2));
    Gr.opposite[2] = A.opposite[m(o + 2)];
    Gr.face = -1;

    if (linkBack(G, 2)) flips_.emplace_back(G, 2);
    // linkBack must run for a mesh half as well, so it stands before the face test; only a cap
    // half is queued for a flip.
    if (n >= 0 && linkBack(H, 2) && records_[H].face < 0) flips_.emplace_back(H, 2);
    flips_.emplace_back(t, m(o + 1));
    splits_.push_back(t);
    splits_.push_back(G);
    // The walk may have split a different triangle, so the one that asked for the split is tested
    // again.
    splits_.push_back(popped);
    if (isCap(records_, n)) {
        flips_.emplace_back(n, m(g + 1));
        splits_.push_back(n);
        splits_.push_back(H);
    }
}

// The mesh face across a split border edge gets the same midpoint: the half holding
// `kept` becomes a new face (its winding kept), the face itself the other half.
void Refiner::splitMeshFace(int face, int kept, int replaced, int mid, int record) {
    auto& f = faces_[face];
    int p1 = -1, p2 = -1;
    for (int k = 0; k < 3; ++k) {
        if (static_cast<int>(f[k]) == kept) p1 = k;
        if (static_cast<int>(f[k]) == replaced) p2 = k;
    }
    if (p1 < 0 || p2 < 0 || p1 == p2) {
        LOG(ERROR) << "Mesh face " << face << " does not hold its cap border edge";
        return;
    }
    const int p3 = 3 - p1 - p2;
    std::vector<size_t> added(3);
    added[p1] = f[p1];
    added[p2] = static_cast<size_t>(mid);
    added[p3] = f[p3];
    // Read before the push_back below, so it is the index the new face will get.
    records_[record].face = static_cast<int>(faces_.size());
    // The edit through f must come before push_back, which may reallocate faces_ and leave f
    // dangling.
    f[p1] = static_cast<size_t>(mid);
    faces_.push_back(added);
    // When UVs are given, one entry is appended per new face, which keeps uvMapping parallel to
    // faces.
    if (!uv_) return;
    auto& uv = (*uv_)[face];
    // The midpoint UV goes through float, as every stored UV of a split does.
    const cv::Point2d sum = (uv[p1] + uv[p2]) * 0.5;
    const cv::Point2d halfway(static_cast<float>(sum.x), static_cast<float>(sum.y));
    std::vector<cv::Point2d> addedUv(3);
    addedUv[p1] = uv[p1];
    addedUv[p2] = halfway;
    addedUv[p3] = uv[p3];
    uv[p1] = halfway;
    uv_->push_back(addedUv);
}

void Refiner::writeVertices() {
    vertices_.resize(points_.size());
    for (size_t i = 0; i < points_.size(); ++i)
        vertices_[i] = cv::Point3f(static_cast<float>(points_[i].x), static_cast<float>(points_[i].y),
                                   static_cast<float>(points_[i].z));
}

// Flips go first so that the split tests see triangles the flips have already improved. On success
// capFaces is replaced; on failure it is left as it was.
bool Refiner::run(std::vector<std::vector<size_t>>& capFaces, double minEdge, double maxEdge, double refineEdge,
                  double ratio) {
    if (!setup(capFaces)) return false;
    std::vector<int> visits, resets;
    const size_t stackLimit = 500000000;
    while (!flips_.empty() || !splits_.empty()) {
        if (!flips_.empty()) {
            const auto [t, i] = flips_.back();
            flips_.pop_back();
            // Co-circular points would flip an edge back and forth forever.
            const size_t key = 3 * size_t(t) + size_t(i);
            if (visits.size() <= key) visits.resize(key + 1, 0);
            // Counts how often this edge slot was popped, not how often it flipped. Beyond the
            // limit the entry is dropped, and its counter is cleared once the flip stack has
            // drained.
            if (++visits[key] > 10000) {
                resets.push_back(static_cast<int>(key));
                continue;
            }
            const Record& T = records_[t];
            const int n = T.nb[i];
            if (isCap(records_, n)) {
                const Record& N = records_[n];
                const int o = T.opposite[i];
                if (ShouldFlip(points_, T.v[i], T.v[(i + 1) % 3], T.v[(i + 2) % 3], N.v[o], h_)) {
                    // After the flip, one triangle would border the same neighbour on two sides,
                    // so the edge is left alone. Two open edges, both -1, compare equal as well
                    // and also prevent the flip.
                    if (T.nb[(i + 1) % 3] == N.nb[(o + 2) % 3] || T.nb[(i + 2) % 3] == N.nb[(o + 1) % 3]) continue;
                    // Neighbours with the same winding run along their shared edge in opposite
                    // directions. flip() depends on this, so a mismatch ends the run.
                    if (T.v[(i + 2) % 3] != N.v[(o + 1) % 3] || T.v[(i + 1) % 3] != N.v[(o + 2) % 3]) {
                        if (T.v[(i + 2) % 3] == N.v[(o + 2) % 3] && T.v[(i + 1) % 3] == N.v[(o + 1) % 3])
                            LOG(WARNING) << ",";
                        else
                            LOG(WARNING) << "yuck";
                        return fail();
                    }
                    if (N.nb[o] != t) {
                        LOG(WARNING) << "oops";
                        return fail();
                    }
                    flip(t, i);
                }
            }
        } else {
            for (int key : resets) visits[key] = 0;
            resets.clear();
            const int r = splits_.back();
            splits_.pop_back();
            if (NeedsSplit(points_, r, records_, minEdge, maxEdge, refineEdge, ratio)) chooseAndSplit(r);
        }
        if (2 * flips_.size() + splits_.size() > stackLimit) {
            LOG(ERROR) << "Unsuspected error in ModifyTriangulation";
            return fail();
        }
    }

    // The list is rebuilt from the records, so triangles do not keep their original positions.
    // Records with a mesh face are skipped, as their changes are already in faces_.
    capFaces.clear();
    for (const Record& r : records_)
        if (r.face < 0) capFaces.push_back({size_t(r.v[0]), size_t(r.v[1]), size_t(r.v[2])});
    writeVertices();
    if (contours_) {
        std::vector<std::vector<size_t>> rebuilt;
        for (const auto& loop : *contours_) {
            rebuilt.emplace_back();
            if (loop.empty()) {
                LOG(WARNING) << "Empty contour!";
                continue;
            }
            const int start = static_cast<int>(loop[0]);
            // Splits only insert vertices, so the loop's first vertex is still on it and following
            // next_ picks up the midpoints: {4, 7, 9} with 4-7 cut at 12 becomes {4, 12, 7, 9}.
            int v = start;
            // Bounded so that a loop that never returns to its start cannot hang.
            for (size_t steps = 0; steps <= next_.size(); ++steps) {
                rebuilt.back().push_back(static_cast<size_t>(v));
                v = next_[v];
                if (v < 0) {
                    LOG(WARNING) << "Wrong contour!";
                    break;
                }
                if (v == start) break;
            }
        }
        contours_->swap(rebuilt);
    }
    return true;
}

}  // namespace

// Tests the edge j-k shared by the triangle i, j, k and the point l. Multiplying by h makes the
// same comparisons work for both windings.
bool ShouldFlip(const std::vector<cv::Point3d>& p, int i, int j, int k, int l, int h) {
    // These two tests require the quadrilateral i, j, l, k not to bend inward at j or k, where the
    // other diagonal would leave it. Three points on a line still pass.
    if (turn(p[i], p[j], p[l]) * h > 0) return false;
    if (turn(p[l], p[k], p[i]) * h > 0) return false;
    auto row = [&](const cv::Point3d& a, double out[3]) {
        out[0] = a.x - p[l].x;
        out[1] = a.y - p[l].y;
        out[2] = (a.x * a.x + a.y * a.y) - (p[l].x * p[l].x + p[l].y * p[l].y);
    };
    double r0[3], r1[3], r2[3];
    row(p[i], r0);
    row(p[j], r1);
    row(p[k], r2);
    const double incircle = r0[0] * (r1[1] * r2[2] - r1[2] * r2[1]) - r0[1] * (r1[0] * r2[2] - r1[2] * r2[0]) +
                            r0[2] * (r1[0] * r2[1] - r1[1] * r2[0]);
    // True when l is inside the circle through i, j, k and also when it is exactly on it. The
    // corners (0,0), (1,0), (0,1) with l = (1,1) give 0 and so ask for a flip, which is why run()
    // limits repeated visits.
    return !(incircle * h > 0);
}

// Returns false if the topology is inconsistent or the stacks grow too large; vertices and mesh
// faces may then already contain some of the splits, while capFaces and contours are unchanged.
bool ModifyTriangulation(std::vector<cv::Point3f>& vertices, std::vector<std::vector<size_t>>& faces,
                         std::vector<std::vector<cv::Point2d>>* uvMapping,
                         std::vector<std::vector<size_t>>& capFaces, std::vector<std::vector<size_t>>* contours,
                         double minEdgeLength, double maxEdgeLength, double refineEdgeLength, double qualityRatio) {
    if (uvMapping) {
        VK_CHECK_EQ(uvMapping->size(), faces.size());
        for (size_t f = 0; f < faces.size(); ++f)
            VK_CHECK_GE((*uvMapping)[f].size(), std::min<size_t>(faces[f].size(), 3)) << "face " << f;
    }
    // No cap means nothing to refine, and setup() reads the first cap triangle without checking
    // for one.
    if (capFaces.empty()) return true;
    Refiner refiner(vertices, faces, uvMapping, contours);
    return refiner.run(capFaces, minEdgeLength, maxEdgeLength, refineEdgeLength, qualityRatio);
}

}  // namespace velkora
