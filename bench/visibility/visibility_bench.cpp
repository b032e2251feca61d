// Ray-cast visibility of a 100k-face torus in a 1024x1024 camera against a plain
// z-buffer rasteriser (edge functions over each face's box) measured in the same run.
#include <cmath>
#include <cstdio>
#include <limits>

#include <glog/logging.h>

#include "bench_timer.h"
#include "velkora/mesh/mesh_visibility.h"

namespace {

using velkora::bench::bestSeconds;

// With the arguments main passes, z stays between 3.35 and 4.65, so all vertices lie in front of
// the camera and project inside the 1024 x 1024 image. 250 x 200 cells give 100,000 faces.
velkora::Mesh torus(int rings, int sides, float major, float minor, float z) {
    velkora::Mesh mesh;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            const float u = 2.f * float(CV_PI) * i / rings, v = 2.f * float(CV_PI) * j / sides;
            const float r = major + minor * std::cos(v);
            mesh.vertices.emplace_back(r * std::cos(u), r * std::sin(u) * 0.8f + 0.1f * std::cos(3 * u), z + minor * std::sin(v) + 0.3f * std::sin(u));
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            const size_t a = size_t(i) * sides + j, b = size_t((i + 1) % rings) * sides + j;
            const size_t c = size_t((i + 1) % rings) * sides + (j + 1) % sides, d = size_t(i) * sides + (j + 1) % sides;
            mesh.faces.push_back({a, b, c});
            mesh.faces.push_back({a, c, d});
        }
    return mesh;
}

// The textbook z-buffer: project, then per face fill the pixels whose centres pass the
// three edge functions, depth interpolated linearly in screen space.
void zBuffer(const std::vector<cv::Point3f>& v, const std::vector<std::vector<size_t>>& faces, double f, double c,
             cv::Mat& depth, cv::Mat& index) {
    // create keeps a buffer that already has this size and type, so repeated runs reuse it and the
    // setTo calls do the actual reset.
    depth.create(1024, 1024, CV_32F);
    // Infinity lets the first face covering a pixel pass the depth test; an index of -1 marks
    // pixels that no face covers.
    depth.setTo(std::numeric_limits<float>::infinity());
    index.create(1024, 1024, CV_32S);
    index.setTo(-1);
    std::vector<cv::Point3f> p(v.size());
    // Vertices are taken as camera coordinates with a non-zero z. With f = 1100 and c = 512, the
    // point (1, 0, 4) lands at x = 1100 / 4 + 512 = 787; z is kept unchanged as the depth.
    for (size_t i = 0; i < v.size(); ++i)
        p[i] = cv::Point3f(float(f * v[i].x / v[i].z + c), float(f * v[i].y / v[i].z + c), v[i].z);
    for (size_t k = 0; k < faces.size(); ++k) {
        const cv::Point3f &a = p[faces[k][0]], &b = p[faces[k][1]], &cc = p[faces[k][2]];
        // Twice the signed area in pixels, its sign depending on the winding. The weights below
        // are divided by it, so faces seen edge-on have to be dropped first.
        const float area = (b.x - a.x) * (cc.y - a.y) - (b.y - a.y) * (cc.x - a.x);
        if (std::fabs(area) < 1e-12f) continue;
        // The upper bound is exclusive: corners from x = 10.3 to 12.6 give x0 = 10 and x1 = 13, so
        // columns 10 to 12 are tested. A face wholly outside the image gets an empty range.
        const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, cc.x})))),
                  x1 = std::min(1024, int(std::ceil(std::max({a.x, b.x, cc.x}))));
        const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, cc.y})))),
                  y1 = std::min(1024, int(std::ceil(std::max({a.y, b.y, cc.y}))));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const float px = x + 0.5f, py = y + 0.5f;
                // Weight of corner a: it is 1 at a and 0 on the edge opposite. Dividing by the
                // signed area makes the weights positive inside for either winding, so faces
                // turned away from the camera are drawn as well.
                const float w0 = ((b.x - px) * (cc.y - py) - (b.y - py) * (cc.x - px)) / area;
                const float w1 = ((cc.x - px) * (a.y - py) - (cc.y - py) * (a.x - px)) / area;
                const float w2 = 1.f - w0 - w1;
                // A zero weight passes, so a pixel centre exactly on a shared edge is tested for
                // both faces.
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                const float z = w0 * a.z + w1 * b.z + w2 * cc.z;
                float& d = depth.at<float>(y, x);
                // The strict comparison leaves a pixel with the earlier face when two depths are
                // equal.
                if (z < d) {
                    d = z;
                    index.at<int>(y, x) = int(k);
                }
            }
    }
}

}  // namespace

int main() {
    FLAGS_minloglevel = 2;
    const velkora::Mesh mesh = torus(250, 200, 1.f, 0.35f, 4.f);
    // The camera and zBuffer must get the same f and c, otherwise the two timings would cover
    // different views.
    const double f = 1100, c = 512;
    const velkora::PinholeCamera camera(velkora::createCameraMatrix(f, f, c, c), cv::Mat(), PoseRT(), {1024, 1024});
    cv::Rect rect;
    cv::Mat mask, faceIndex, depth, refDepth, refIndex;
    const double ours = bestSeconds(3, [&] {
        velkora::computeVisibility(mesh, camera, PoseRT(), rect, &mask, &faceIndex, &depth);
    });
    const double ref = bestSeconds(3, [&] { zBuffer(mesh.vertices, mesh.faces, f, c, refDepth, refIndex); });
    std::printf("visibility %zu faces 1024x1024 (%d covered px): ours %.1f ms, plain-zbuffer %.1f ms, ratio %.2f\n",
                mesh.faces.size(), cv::countNonZero(mask), ours * 1e3, ref * 1e3, ref / ours);
    return 0;
}
