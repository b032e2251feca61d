/*
 * Assigns each face corner a texel position in a cylinder unwrapping with margins: the angle
 * around the axis gives the column, and the row comes from a spherical hat above topY or a
 * cylinder below it. Columns are not evenly spaced; cylinderColumnAngle maps column to angle and
 * textureColumn goes back, so their constants must change together. makeCylinderUvParameters
 * collects the layout that computeCylinderUvMapping reads.
 */
#include "velkora/pipeline/cylinder_uv_mapping.h"

#include <algorithm>
#include <cmath>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"

namespace velkora {
namespace {

constexpr double kTwoPi = 2.0 * CV_PI;

// The inverse of the column map at texture resolution; the segment widths are those of
// the 512-texel texture the head network predicts.
float textureColumn(float theta, double width) {
    // h is the column an even spacing would give. At width 512 the outer segments shrink by
    // 190/209, and the middle one spreads h from 209 to 302 over columns 190 to 321, so h = 100
    // gives 90.9 and h = 255.5 stays 255.5.
    const double h = theta * width / -kTwoPi;
    if (theta >= -kTwoPi * 209.0 / width) return static_cast<float>(h * (190.f / 209.f));
    if (theta <= -kTwoPi * (width - 1 - 209.0) / width) {
        const float k = 1.f - 209.f / 190.f;
        return static_cast<float>((h - (width - 1) * k) * (190.f / 209.f));
    }
    return static_cast<float>(190.0 - (209.0 - h) * (width - 381.0) / (width - 419.0));
}

cv::Point2d cornerUv(const cv::Point3f& p, const CylinderUvParameters& q) {
    const double s = q.texelsPerGeometryPixel;
    float offset, g;
    // y grows downwards. On the hat, a point straight above the centre gives phi = 0 and the
    // equator gives pi/2, which is hatRows * s rows; on the cylinder the rows run linearly from
    // topY to bottomY and start after the hat's.
    if (p.y <= q.topY) {
        const double dx = p.x - q.centerX, dy = p.y - q.centerY, dz = p.z - q.centerZ;
        const double norm = std::sqrt(dx * dx + dy * dy + dz * dz);
        // A point at the centre itself has no direction; the equator is its limit.
        const float cosine = norm > 0 ? std::clamp(static_cast<float>(-(p.y - q.centerY) / norm), -1.f, 1.f) : 0.f;
        const float phi = std::acos(cosine);
        offset = 0.f;
        g = static_cast<float>(phi * s * q.hatRows * 2.0 / CV_PI);
    } else {
        offset = static_cast<float>(static_cast<int>(q.hatRows * s));
        g = static_cast<float>(q.cylinderRows * s * (p.y - q.topY) / (q.bottomY - q.topY));
    }
    float theta = std::atan2(p.x - q.centerX, p.z - q.centerZ);
    // Brings the angle from atan2's range around 0 down to between -2 pi and 0, which
    // textureColumn works on: pi/2 becomes -3 pi/2, three quarters of the way round.
    if (theta > 0) theta = theta - static_cast<float>(kTwoPi);
    const float u0 = textureColumn(theta, q.columns * s);
    const float u = static_cast<float>(q.marginLeft) + u0;
    const float v = offset + (g - 1.f) + static_cast<float>(q.marginTop);
    return {u, v};
}

}  // namespace

float cylinderColumnAngle(float column, int width) {
    // With two columns b would be 0, and the first segment would divide by it.
    VK_CHECK_GE(width, 3) << "an unwrapping needs at least three columns";
    // At width 512, b = 190 and c = 209: column 190 lies at e = 209, so its angle is -2 pi * 209 /
    // 512, about -2.565.
    const int b = width * 190 / 512;
    const float c = static_cast<float>(width * 209) / 512.f;
    float e;
    if (column <= static_cast<float>(b)) {
        e = c * column / static_cast<float>(b);
    } else if (column >= static_cast<float>(width - b - 1)) {
        e = (1.f - c / static_cast<float>(b)) * static_cast<float>(width - 1) + c * column / static_cast<float>(b);
    } else {
        e = static_cast<float>((width - 1 - 2.0 * c) * (column - b) / (width - 2.0 * b - 1) + c);
    }
    return static_cast<float>(-kTwoPi * (e / static_cast<float>(width)));
}

CylinderUvParameters makeCylinderUvParameters(const CylinderPipelineParameters& parameters,
                                              const cv::Size& textureSize) {
    CylinderUvParameters q;
    q.columns = parameters.cylinderColumns;
    q.hatRows = parameters.hatRows;
    q.cylinderRows = parameters.cylinderRows;
    // The cast keeps the fraction: widths 768 and 512 give 1.5, not 1.
    q.texelsPerGeometryPixel = static_cast<double>(parameters.cylinderWithHatTextureImageSize.width) /
                               parameters.cylinderWithHatGeometryImageSize.width;
    q.marginLeft = cvRound(static_cast<float>(textureSize.width) * parameters.textureWrapFraction);
    q.marginTop = parameters.texturePadRows;
    q.textureWidth = textureSize.width;
    q.textureHeight = textureSize.height;
    q.wrapFraction = parameters.textureWrapFraction;
    q.topY = parameters.cylinderTopY;
    q.bottomY = parameters.cylinderBottomY;
    q.centerX = parameters.cylinderCenter.x;
    q.centerY = parameters.cylinderCenter.y;
    q.centerZ = parameters.cylinderCenter.z;
    return q;
}

void computeCylinderUvMapping(Mesh& mesh, const CylinderUvParameters& uvParameters) {
    const CylinderUvParameters& q = uvParameters;
    // The middle segment of the inverse column map needs more than 419 texels.
    VK_CHECK_GT(q.columns * q.texelsPerGeometryPixel, 419.0) << "unwrapping too narrow for its texture layout";
    VK_CHECK(q.bottomY > q.topY) << "the cylinder's bottom edge must lie below its top edge";
    // Checked before the parallel loop, which indexes the vertices without a test of its own.
    for (const auto& face : mesh.faces)
        for (size_t index : face) VK_CHECK_LT(index, mesh.vertices.size()) << "a face refers to a missing vertex";

    auto& uvMapping = mesh.parametrization.uvMapping;
    uvMapping.clear();
    // Sized up front, so each parallel range writes only to the entries of its own faces.
    uvMapping.resize(mesh.faces.size());
    const float leftStrip = static_cast<float>(q.textureWidth) * q.wrapFraction;
    const float rightStrip = (1.f - q.wrapFraction) * static_cast<float>(q.textureWidth);
    parallelFor(cv::Range(0, static_cast<int>(mesh.faces.size())), [&](const cv::Range& range) {
        for (int f = range.start; f < range.end; ++f) {
            const auto& face = mesh.faces[f];
            auto& uv = uvMapping[f];
            uv.resize(face.size());
            bool left = false, right = false;
            for (size_t k = 0; k < face.size(); ++k) {
                uv[k] = cornerUv(mesh.vertices[face[k]], q);
                const double u = uv[k].x - q.marginLeft;
                left = left || u < leftStrip;
                right = right || u > rightStrip;
            }
            // A face with corners near both ends crosses the seam. Its left corners move one
            // texture width to the right, into the wrapped margin: at width 512 and fraction 0.1,
            // corners at 5 and 505 become 517 and 505 instead of spanning the whole texture.
            if (!(left && right)) continue;
            for (auto& p : uv)
                if (p.x - q.marginLeft < leftStrip) p.x += q.textureWidth;
        }
    });
}

}  // namespace velkora
