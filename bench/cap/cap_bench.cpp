// Capping a notched ring of 2000 contour points with the pipeline's refinement settings
// (the cap is refined, the reference is not), beside CGAL's constrained Delaunay triangulation of the same polygon: time, smallest
// angle and triangle count.
#include <chrono>
#include <cmath>
#include <cstdio>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_2.h>
#include <glog/logging.h>

#include "bench_timer.h"
#include "velkora/mesh/cap_plane_cut.h"

namespace {

using velkora::bench::secondsSince;

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K>;

// A circle of radius 1 whose every fifth point is pulled in to 0.8: 400 notches.
std::vector<cv::Point2f> notchedRing(int n) {
    // Points run counter-clockwise from (1, 0), without repeating the first at the end. Indices 2,
    // 7, 12 and so on are the ones pulled in.
    std::vector<cv::Point2f> p;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * CV_PI * k / n, r = k % 5 == 2 ? 0.8 : 1.0;
        p.emplace_back(float(r * std::cos(a)), float(r * std::sin(a)));
    }
    return p;
}

// Takes the angle at each corner between the edges to the other two and keeps the smallest: 60 for
// an equilateral triangle, 45 for a right isosceles one.
double minAngleDegrees(const cv::Point2d& a, const cv::Point2d& b, const cv::Point2d& c) {
    const cv::Point2d pts[3] = {a, b, c};
    double best = 180;
    for (int k = 0; k < 3; ++k) {
        const cv::Point2d u = pts[(k + 1) % 3] - pts[k], v = pts[(k + 2) % 3] - pts[k];
        // Rounding can push the cosine just past 1 for nearly parallel edges, and acos would then
        // return NaN; the clamp prevents it.
        best = std::min(best, std::acos(std::clamp(u.dot(v) / (cv::norm(u) * cv::norm(v)), -1.0, 1.0)) * 180 / CV_PI);
    }
    return best;
}

}  // namespace

int main() {
    // Level 2 leaves only errors and worse in the log, so info and warning messages do not add to
    // the timed work.
    FLAGS_minloglevel = 2;
    const int n = 2000;
    const std::vector<cv::Point2f> ring = notchedRing(n);

    // Our side: the ring as the open top of a band of faces as long as its edges, as a
    // head mesh presents it, so the refinement works at the mesh's own edge length.
    velkora::Mesh mesh;
    // The arc between neighbouring points, 2 pi / 2000 = 0.00314, is close to the edge length
    // where the ring has no notch.
    const float depth = float(2 * CV_PI / n);
    // The top ring takes vertices 0 to n - 1 and the bottom ring n to 2n - 1, so the point below k
    // is k + n. The contour built later relies on this numbering.
    for (const auto& p : ring) mesh.vertices.emplace_back(p.x, p.y, 0.f);
    for (const auto& p : ring) mesh.vertices.emplace_back(p.x, p.y, -depth);
    for (int k = 0; k < n; ++k) {
        // The modulo closes the band: for k = 1999, b is 0 and the vertex below it is 2000.
        const size_t a = size_t(k), b = size_t((k + 1) % n);
        mesh.faces.push_back({a, b, b + n});
        mesh.faces.push_back({a, b + n, a + n});
    }
    velkora::CutPlaneParameters base;
    base.qualityRatio = 0.3;
    const velkora::CutMeshPlaneModifier modifier(mesh, base, 5.0, 1.5);

    double tOurs = 1e30;
    size_t oursCount = 0;
    double oursAngle = 180;
    for (int run = 0; run < 3; ++run) {
        std::vector<velkora::ContourPoint> contour(n);
        // The contour is a closed, doubly linked loop. Adding n before the modulo keeps prev
        // non-negative: point 0 gets 1999.
        for (int k = 0; k < n; ++k) {
            contour[k].x = ring[k].x;
            contour[k].y = ring[k].y;
            contour[k].prev = (k + n - 1) % n;
            contour[k].next = (k + 1) % n;
            contour[k].vertex = k;
        }
        // Capping changes both lists, so each run starts from fresh copies, made before the clock
        // starts.
        auto vertices = mesh.vertices;
        auto faces = mesh.faces;
        const auto t0 = std::chrono::steady_clock::now();
        if (!velkora::CapPlaneCut(modifier.parameters(), contour, vertices, faces)) {
            std::printf("capping failed\n");
            return 1;
        }
        tOurs = std::min(tOurs, secondsSince(t0));
        // Count and angle restart with each run, so the printed ones belong to the last run, while
        // the time is the best of three.
        oursCount = 0;
        oursAngle = 180;
        // Faces past the original count are the ones capping appended; those with all three
        // corners at exactly z = 0 belong to the cap.
        for (size_t f = mesh.faces.size(); f < faces.size(); ++f) {
            const auto& t = faces[f];
            if (vertices[t[0]].z != 0.f || vertices[t[1]].z != 0.f || vertices[t[2]].z != 0.f) continue;  // split sides
            ++oursCount;
            oursAngle = std::min(oursAngle, minAngleDegrees({vertices[t[0]].x, vertices[t[0]].y},
                                                            {vertices[t[1]].x, vertices[t[1]].y},
                                                            {vertices[t[2]].x, vertices[t[2]].y}));
        }
    }

    CGAL::Polygon_2<K> polygon;
    for (const auto& p : ring) polygon.push_back(K::Point_2(p.x, p.y));
    double tRef = 1e30;
    size_t refCount = 0;
    double refAngle = 180;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        Cdt cdt;
        // The last argument closes the loop from the last point to the first. The triangulation
        // starts empty in each run, so its whole construction is timed.
        cdt.insert_constraint(polygon.vertices_begin(), polygon.vertices_end(), true);
        tRef = std::min(tRef, secondsSince(t0));
        refCount = 0;
        refAngle = 180;
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
            const K::Point_2 a = f->vertex(0)->point(), b = f->vertex(1)->point(), c = f->vertex(2)->point();
            // The triangulation fills the convex hull, including the pockets outside the notches.
            // No triangle crosses a constrained edge, so the centroid alone tells on which side a
            // triangle lies. This filter runs after the time is taken.
            if (polygon.bounded_side(CGAL::centroid(a, b, c)) != CGAL::ON_BOUNDED_SIDE) continue;
            ++refCount;
            refAngle = std::min(refAngle, minAngleDegrees({a.x(), a.y()}, {b.x(), b.y()}, {c.x(), c.y()}));
        }
    }

    // The ratios are turned so that above 1 favours ours: reference over ours for time and
    // triangle count, where less is better, but ours over reference for the smallest angle.
    std::printf("cap notched ring %d points time: ours %.2f ms, cgal-cdt %.2f ms, ratio %.2f\n", n, tOurs * 1e3,
                tRef * 1e3, tRef / tOurs);
    std::printf("cap notched ring %d points min angle: ours %.2f deg, cgal-cdt %.2f deg, ratio %.2f\n", n, oursAngle,
                refAngle, oursAngle / refAngle);
    std::printf("cap notched ring %d points triangles: ours %zu, cgal-cdt %zu, ratio %.2f\n", n, oursCount, refCount,
                double(refCount) / double(oursCount));
    return 0;
}
