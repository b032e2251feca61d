/*
 * Casts one ray per pixel at a posed mesh and keeps the nearest hit, giving a mask, a depth map, a
 * face index map and, on request, a colour image. Vertices are moved into the camera frame once;
 * their projections only bound the output rectangle and each face's pixel range, while the hit
 * itself is computed in 3D. The colour pass starts after the last face, because it reads the final
 * face index and hit point of each covered pixel. Rows and columns count from the corner of the
 * rectangle, not of the image.
 */
#include "velkora/mesh/mesh_visibility.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glog/logging.h>

#include "face_index_check.h"
#include "velkora/core/mesh_normals.h"
#include "velkora/core/parallel.h"
#include "velkora/mesh/uv_lookup.h"
#include "velkora/utils/bicubic_sampling.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {
namespace {

bool isFinite(const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// floor/ceil of a coordinate as an int clamped to [0, limit].
int clampedFloor(float v, int limit) { return static_cast<int>(std::clamp<double>(std::floor(v), 0.0, limit)); }
// The clamp runs in double before the cast, so a coordinate such as 1e20 becomes limit instead of
// overflowing int. NaN would pass through the clamp, so callers filter it out first.
int clampedCeil(float v, int limit) { return static_cast<int>(std::clamp<double>(std::ceil(v), 0.0, limit)); }

// Bicubic weights can overshoot the byte range, so 260.3 becomes 255 and -4 becomes 0. In the
// default rounding mode halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
uchar toByte(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<uchar>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

}  // namespace

// A single face index selects from both faces and uvMapping, and face corners select from
// transformedVertices, so these lengths must agree before any row is processed.
ComputeTextureBody::ComputeTextureBody(const Mesh& mesh, const std::vector<cv::Point3f>& transformedVertices,
                                       const cv::Rect& rect, const cv::Mat& mask, const cv::Mat& faceIndexMap,
                                       const std::vector<cv::Point3f>& hitPoints, cv::Mat& texture)
    : mesh_(mesh),
      transformedVertices_(transformedVertices),
      rect_(rect),
      mask_(mask),
      faceIndexMap_(faceIndexMap),
      hitPoints_(hitPoints),
      texture_(texture) {
    VK_CHECK_EQ(mesh.vertices.size(), transformedVertices.size());
    VK_CHECK_EQ(mesh.faces.size(), mesh.parametrization.uvMapping.size());
    VK_CHECK(!mesh.parametrization.texture.empty());
    // The message spells out CV_8UC3 as its macro expands.
    if (mesh.parametrization.texture.type() != CV_8UC3)
        detail::CheckThrower(__FILE__, __LINE__,
                             detail::checkOpText("mesh.parametrization.texture.type() == "
                                                 "(((0) & ((1 << 3) - 1)) + (((3)-1) << 3))",
                                                 mesh.parametrization.texture.type(), CV_8UC3));
}

// Writes only the rows it is given, so calls on disjoint ranges can run in parallel while sharing
// the input maps.
void ComputeTextureBody::operator()(const cv::Range& rows) const {
    for (int i = rows.start; i < rows.end; ++i) {
        const uchar* m = mask_.ptr<uchar>(i);
        const int* f = faceIndexMap_.ptr<int>(i);
        cv::Vec3b* out = texture_.ptr<cv::Vec3b>(i);
        for (int j = 0; j < rect_.width; ++j) {
            // Uncovered pixels hold face index -1, which would turn into a huge size_t below, so
            // the mask test has to come first.
            if (!m[j]) continue;
            const cv::Point3f& hit = hitPoints_[static_cast<size_t>(i) * rect_.width + j];
            const cv::Point2d uv = getPointUv(transformedVertices_, mesh_.faces, mesh_.parametrization.uvMapping,
                                              static_cast<size_t>(f[j]), hit);
            // UVs are texel positions with texel centres at half-integers.
            const cv::Scalar c = interpolateBicubicColor(
                mesh_.parametrization.texture,
                cv::Point2f(static_cast<float>(uv.x - 0.5), static_cast<float>(uv.y - 0.5)), nullptr);
            out[j] = cv::Vec3b(toByte(c[0]), toByte(c[1]), toByte(c[2]));
        }
    }
}

// The rectangle is set on every normal return. If it comes out empty, the function returns before
// assigning any of the optional outputs, so callers must test rect before reading them.
void computeVisibility(const Mesh& mesh, const PinholeCamera& camera, const PoseRT& pose, cv::Rect& rect,
                       cv::Mat* mask, cv::Mat* faceIndexMap, cv::Mat* depthMap, cv::Mat* renderedTexture) {
    VK_CHECK(!camera.imageSize.empty());
    VK_CHECK(!mesh.vertices.empty());
    VK_CHECK(!mesh.faces.empty());
    checkFaceIndices(mesh.faces, mesh.vertices.size());

    std::vector<cv::Point3f> transformed;
    project3dPoints(mesh.vertices, pose, transformed);
    std::vector<cv::Point2f> projected;
    // The pose is already applied to the points, hence the default PoseRT here.
    camera.projectPoints(transformed, PoseRT(), projected);

    // Missing (NaN) points do not widen the rectangle.
    float minX = std::numeric_limits<float>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    for (const auto& p : projected) {
        if (!isFinite(p)) continue;
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    const int width = camera.imageSize.width, height = camera.imageSize.height;
    // The limits are still +infinity and -infinity only if no vertex had a finite projection.
    if (minX > maxX) {
        rect = cv::Rect();
    } else {
        // With an image width of 640, projections spanning 700 to 800 clamp to 640 on both sides
        // and give width 0, so an off-screen mesh ends in the empty case.
        const int x0 = clampedFloor(minX, width), y0 = clampedFloor(minY, height);
        const int x1 = clampedCeil(maxX, width), y1 = clampedCeil(maxY, height);
        rect = cv::Rect(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
    }
    if (rect.width <= 0 || rect.height <= 0) {
        LOG(WARNING) << "Empty rendered rect!";
        return;
    }
    // From here on projections are relative to the rectangle, matching the row and column indices
    // of the maps. The ray set-up adds rect.x and rect.y back because the camera works in full
    // image coordinates.
    for (auto& p : projected) p -= cv::Point2f(static_cast<float>(rect.x), static_cast<float>(rect.y));

    cv::Mat maskImage(rect.size(), CV_8UC1, cv::Scalar(0));
    cv::Mat depth(rect.size(), CV_32FC1, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    cv::Mat faceIndex(rect.size(), CV_32SC1, cv::Scalar(-1));
    // Assigning a cv::Mat shares its pixels, so the loops below fill the caller's images too.
    if (mask) *mask = maskImage;
    if (depthMap) *depthMap = depth;
    if (faceIndexMap) *faceIndexMap = faceIndex;
    // The colour pass needs the face index even when the caller did not ask for that map.
    const bool wantFaces = faceIndexMap || renderedTexture;
    std::vector<cv::Point3f> hits;
    if (renderedTexture) hits.resize(rect.area());

    // Row by row: one large product would hand the matrix library's thread pool a
    // job whose start-up costs more than the product.
    std::vector<cv::Point3f> rays, rowRays;
    rays.reserve(rect.area());
    std::vector<cv::Point2f> centres(rect.width);
    for (int r = 0; r < rect.height; ++r) {
        for (int c = 0; c < rect.width; ++c)
            centres[c] = cv::Point2f(static_cast<float>(rect.x + c) + 0.5f, static_cast<float>(rect.y + r) + 0.5f);
        camera.reprojectPoints(centres, rowRays);
        rays.insert(rays.end(), rowRays.begin(), rowRays.end());
    }

    // Squared, in double, against the float 1e-8 widened to double.
    const double minEdge2 = static_cast<double>(1e-8f) * static_cast<double>(1e-8f);
    auto length2 = [](const cv::Point3f& p) { return double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z; };
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& face = mesh.faces[f];
        VK_CHECK_EQ(face.size(), size_t(3)) << "face " << f;
        const cv::Point2f &a2 = projected[face[0]], &b2 = projected[face[1]], &c2 = projected[face[2]];
        if (!isFinite(a2) || !isFinite(b2) || !isFinite(c2)) continue;
        // The range is half open: x from 3.2 to 5.1 gives c0 = 3 and c1 = 6, so columns 3, 4 and 5
        // are tested.
        const int c0 = clampedFloor(std::min({a2.x, b2.x, c2.x}), rect.width);
        const int c1 = clampedCeil(std::max({a2.x, b2.x, c2.x}), rect.width);
        const int r0 = clampedFloor(std::min({a2.y, b2.y, c2.y}), rect.height);
        const int r1 = clampedCeil(std::max({a2.y, b2.y, c2.y}), rect.height);
        if (c0 >= c1 || r0 >= r1) continue;

        const cv::Point3f &A = transformed[face[0]], &B = transformed[face[1]], &C = transformed[face[2]];
        if (length2(A - B) < minEdge2 || length2(B - C) < minEdge2 || length2(A - C) < minEdge2) continue;
        const cv::Vec4f plane = computeFacePlane(transformed, face);
        if (std::isnan(plane[0])) continue;
        const cv::Point3f n(plane[0], plane[1], plane[2]);
        const float d = plane[3];
        // (e x (P - Q)) . n rewritten as (n x e) . P - (n x e) . Q, so each pixel's
        // inside test costs three dot products.
        const cv::Point3f eab = n.cross(B - A), ebc = n.cross(C - B), eca = n.cross(A - C);
        // A point is inside when it lies on the inner side of all three edges. With n = (0,0,1), A
        // = (0,0,1) and B = (1,0,1), eab is (0,1,0) and oab is 0, so P = (0.2,0.2,1) scores 0.2
        // and passes this edge.
        const float oab = eab.dot(A), obc = ebc.dot(B), oca = eca.dot(C);

        for (int r = r0; r < r1; ++r) {
            uchar* m = maskImage.ptr<uchar>(r);
            float* z = depth.ptr<float>(r);
            int* fi = faceIndex.ptr<int>(r);
            for (int c = c0; c < c1; ++c) {
                const size_t pixel = static_cast<size_t>(r) * rect.width + c;
                const cv::Point3f& ray = rays[pixel];
                const float s = n.dot(ray);
                // A ray almost parallel to the plane would make the division below blow up.
                if (std::fabs(s) < 1e-8f) continue;
                // Solves n . (t * ray) + d = 0 for t; a negative t puts the hit behind the ray's
                // origin.
                const float t = -d / s;
                if (t < 0.f) continue;
                const cv::Point3f P = ray * t;
                // Both sides of a triangle are hit.
                if (eab.dot(P) - oab < -1e-8f || ebc.dot(P) - obc < -1e-8f || eca.dot(P) - oca < -1e-8f) continue;
                // Depth is the z coordinate in the camera frame, not the distance along the ray.
                const float hitZ = std::max(P.z, 0.f);
                // The mask tells whether z[c] is set. Until the first hit it is NaN, and a
                // comparison with NaN is false, so without the mask test no face could ever claim
                // the pixel.
                if (m[c] && !(z[c] > hitZ)) continue;  // ties keep the earlier face
                m[c] = 255;
                z[c] = hitZ;
                if (wantFaces) fi[c] = static_cast<int>(f);
                if (renderedTexture) hits[pixel] = P;
            }
        }
    }

    if (renderedTexture) {
        *renderedTexture = cv::Mat::zeros(rect.size(), CV_8UC3);
        ComputeTextureBody body(mesh, transformed, rect, maskImage, faceIndex, hits, *renderedTexture);
        parallelFor(cv::Range(0, rect.height), body);
    }
}

}  // namespace velkora
