/*
 * Carries the pixels of a source mesh's textures over to a target mesh with its own shape and UV
 * layout. A face map tells which target face covers each texel, and every target vertex gets the
 * source UV of its closest point on the source surface. For a texel, its face then names a target
 * triangle and a source triangle, and the position mapped from one to the other is where the
 * source is sampled. Texels written this way are recorded in transferredMask, and inpainting
 * afterwards fills selected gaps. The parallel loops need no locks because each worker writes only
 * its own vertices or rows.
 */
#include "velkora/morph/texture_transfer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/core/uv_coordinates.h"
#include "velkora/mesh/uv_lookup.h"
#include "velkora/morph/closest_point_finder.h"
#include "velkora/morph/inpainting.h"
#include "velkora/utils/bicubic_sampling.h"

namespace velkora {
namespace {

// Marks a texel that no face covers. As the largest size_t it also fails every "index below count"
// test, so readers need no separate comparison.
constexpr size_t kNoFace = std::numeric_limits<size_t>::max();

bool finite(const cv::Point2d& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Finds, for a range of target vertices, where in the source texture each one should sample. uvs_
// must already have one slot per target vertex, since workers assign by index and never grow it.
class TransferVerticesUvBody : public cv::ParallelLoopBody {
public:
    TransferVerticesUvBody(const Mesh& source, const ClosestPointFinder& finder,
                           const std::vector<cv::Point3f>& targetVertices, std::vector<cv::Point2d>& uvs)
        : source_(source), finder_(finder), targetVertices_(targetVertices), uvs_(uvs) {}
    void operator()(const cv::Range& range) const override {
        for (int v = range.start; v < range.end; ++v) {
            // Starts one past the last face, an index that no face has, until the finder reports
            // the face it hit.
            size_t face = source_.faces.size();
            const cv::Point3f p = finder_.findClosestPoint(targetVertices_[v], &face);
            // Texel centres sit at integer coordinates for the sampler.
            uvs_[v] = getPointUv(source_, face, p) - cv::Point2d(0.5, 0.5);
        }
    }

private:
    // The members are references, so the meshes, the finder and the vectors must outlive the loop.
    const Mesh& source_;
    const ClosestPointFinder& finder_;
    const std::vector<cv::Point3f>& targetVertices_;
    std::vector<cv::Point2d>& uvs_;
};

// Samples all source textures for the texels of a range of rows. sources_[i] always feeds
// targets_[i], so the two vectors must have the same length and order.
class TransferTextureBody : public cv::ParallelLoopBody {
public:
    TransferTextureBody(cv::Size textureSize, const cv::Mat& inputMask, const Mesh& target,
                        const std::vector<std::vector<cv::Point2d>>& faceSourceUvs,
                        const std::vector<size_t>& faceIndexMap, const std::vector<cv::Mat>& sources,
                        std::vector<cv::Mat>& targets, cv::Mat& transferredMask, const cv::Rect* wrapRect)
        : size_(textureSize), inputMask_(inputMask), target_(target), faceSourceUvs_(faceSourceUvs),
          faceIndexMap_(faceIndexMap), sources_(sources), targets_(targets), transferredMask_(transferredMask),
          wrapRect_(wrapRect),
          oneSize_(std::all_of(sources.begin(), sources.end(),
                               [&](const cv::Mat& m) { return m.size() == sources.front().size(); })) {}
    void operator()(const cv::Range& range) const override {
        const auto& uvMapping = target_.parametrization.uvMapping;
        // Allocated once per range and reused for each texel, with one colour per source.
        std::vector<cv::Scalar> colours(sources_.size());
        for (int y = range.start; y < range.end; ++y)
            for (int x = 0; x < size_.width; ++x) {
                const uchar level = inputMask_.at<uchar>(y, x);
                // Texels at level 0 are left to the first inpainting and level 85 keeps its
                // pixels, so neither is sampled.
                if (level == 0 || level == 85) continue;
                const size_t f = faceIndexMap_[static_cast<size_t>(x) + static_cast<size_t>(y) * size_.width];
                // Uncovered texels hold kNoFace and drop out here, as does an index from a face
                // map that does not match this mesh.
                if (f >= uvMapping.size() || f >= faceSourceUvs_.size()) continue;
                // The half added here is the texel centre in UV space, and the half taken off the
                // source UVs undoes it for the sampler. With identical layouts texel 10 maps from
                // 10.5 to 10.5 - 0.5 = 10, so it reads exactly texel 10.
                cv::Point2d p = mapPointBetweenTriangles(uvMapping[f], faceSourceUvs_[f], {x + 0.5, y + 0.5});
                // An empty source mesh gives NaN coordinates, which must not reach the sampler.
                // The texel then stays unmarked in the transferred mask.
                if (!finite(p)) continue;
                // Brings back positions that the seam handling in transferTexture moved left of
                // the rectangle. With x = 0 and width = 1000, -5 becomes 995.
                if (wrapRect_ && p.x < wrapRect_->x) p.x += wrapRect_->width;
                const cv::Point2f at(float(p.x), float(p.y));
                if (oneSize_) interpolateBicubicColors(sources_.data(), sources_.size(), at, colours.data());
                for (size_t i = 0; i < sources_.size(); ++i) {
                    // Sources of different sizes are sampled one by one, all at the same pixel
                    // position.
                    const cv::Scalar c = oneSize_ ? colours[i] : interpolateBicubicColor(sources_[i], at, nullptr);
                    cv::Mat& t = targets_[i];
                    uchar* px = t.ptr<uchar>(y) + static_cast<size_t>(x) * t.channels();
                    // Bicubic weights can overshoot the range of their inputs, so 262 is stored as
                    // 255 and -4 as 0 instead of wrapping round.
                    for (int ch = 0; ch < t.channels(); ++ch) px[ch] = cv::saturate_cast<uchar>(c[ch]);
                }
                // One mask serves all targets, as a texel is written in every one of them or in
                // none.
                transferredMask_.at<uchar>(y, x) = 255;
            }
    }

private:
    cv::Size size_;
    const cv::Mat& inputMask_;
    const Mesh& target_;
    const std::vector<std::vector<cv::Point2d>>& faceSourceUvs_;
    const std::vector<size_t>& faceIndexMap_;
    const std::vector<cv::Mat>& sources_;
    std::vector<cv::Mat>& targets_;
    cv::Mat& transferredMask_;
    // Null when the source texture has no horizontal wrap.
    const cv::Rect* wrapRect_;
    bool oneSize_;  // then each texel's taps serve every source
};

}  // namespace

// Writes, for each texel in row-major order, the index of the face covering it. The UVs are in
// pixels of a texture of the given size.
void rasterizeUvFaces(const std::vector<std::vector<cv::Point2d>>& uvMapping, cv::Size size,
                      std::vector<size_t>& faceIndexMap) {
    faceIndexMap.assign(static_cast<size_t>(size.width) * size.height, kNoFace);
    // The box of every face that may cover something; y1 <= y0 for none.
    struct Box {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    // A default box has y1 equal to y0, so a face skipped below is never drawn.
    std::vector<Box> boxes(uvMapping.size());
    for (size_t i = 0; i < uvMapping.size(); ++i) {
        const auto& uv = uvMapping[i];
        if (uv.empty() || !std::all_of(uv.begin(), uv.end(), finite)) continue;  // nothing to cover
        double minX = uv[0].x, maxX = uv[0].x, minY = uv[0].y, maxY = uv[0].y;
        for (const auto& p : uv) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        // Faces wholly outside the texture cover nothing, and a UV box many times the texture
        // is a broken face, not a raster to allocate.
        if (maxX < 0 || maxY < 0 || minX >= size.width || minY >= size.height) continue;
        // For a texture 1024 wide, a box wider than 4098 is dropped. Together with the overlap
        // test above this also bounds the corners, so the casts to int below fit.
        if (maxX - minX > 4.0 * size.width + 2 || maxY - minY > 4.0 * size.height + 2) continue;
        // The upper ends are exclusive. An x range of 2.3 to 5.6 gives x0 = 2 and x1 = 7, so
        // columns 2 to 6.
        boxes[i] = {static_cast<int>(std::floor(minX)), static_cast<int>(std::floor(minY)),
                    static_cast<int>(std::ceil(maxX)) + 1, static_cast<int>(std::ceil(maxY)) + 1};
    }
    // Bands of rows side by side, each drawing every face that reaches it in face order, so
    // the last face still wins; a face across two bands is drawn in both.
    const int bands = std::max(1, std::min(size.height, 64));
    parallelFor(
        cv::Range(0, size.height),
        [&](const cv::Range& rows) {
            std::vector<cv::Point2d> shifted;
            for (size_t i = 0; i < uvMapping.size(); ++i) {
                const Box& b = boxes[i];
                if (b.y1 <= b.y0 || b.y1 <= rows.start || b.y0 >= rows.end) continue;
                // The raster spans the whole box even when the band needs only some of its rows,
                // so a face has the same outline in every band that draws it.
                cv::Mat raster = cv::Mat::zeros(b.y1 - b.y0, b.x1 - b.x0, CV_8UC1);
                shifted = uvMapping[i];
                // Moves the polygon so that the corner of its box is the raster's origin.
                for (auto& p : shifted) p -= cv::Point2d(b.x0, b.y0);
                fillUvPolygon(shifted, raster, cv::Scalar(255));
                // Limits the raster rows to this band. A box with rows 10 to 30 in a band from 16
                // to 32 gives v0 = 6 and v1 = 20, so texture rows 16 to 29.
                const int v0 = std::max(0, rows.start - b.y0), v1 = std::min(raster.rows, rows.end - b.y0);
                for (int v = v0; v < v1; ++v)
                    for (int u = 0; u < raster.cols; ++u) {
                        if (!raster.at<uchar>(v, u)) continue;
                        const int x = b.x0 + u, y = b.y0 + v;
                        // A box may stick out of the texture, for example with b.x0 = -3, and
                        // those columns have no entry in the map.
                        if (x < 0 || y < 0 || x >= size.width || y >= size.height) continue;
                        faceIndexMap[static_cast<size_t>(x) + static_cast<size_t>(y) * size.width] = i;
                    }
            }
        },
        bands);
}

// Works in place on the target's textures and replaces transferredMask. facesAhead may supply a
// face map rasterised earlier at this texture size; when it is null the map is built here.
void transferTexture(const Mesh& sourceMesh, const cv::Mat& inputMask, Mesh& targetMesh, cv::Mat& transferredMask,
                     const cv::Rect* wrapRect, const std::vector<size_t>* facesAhead) {
    cv::Mat& targetTexture = targetMesh.parametrization.texture;
    const cv::Size textureSize = targetTexture.size();
    // Scales the longer side to 256 for the coarse inpainting size: 1024 x 512 gives s = 0.25 and
    // 256 x 128. A smaller texture is scaled up in the same way.
    const float s = 256.f / static_cast<float>(std::max(textureSize.width, textureSize.height));
    const cv::Size coarse(static_cast<int>(std::nearbyint(textureSize.width * s)),
                          static_cast<int>(std::nearbyint(textureSize.height * s)));
    VK_CHECK_EQ(inputMask.type(), CV_8UC1);
    VK_CHECK(inputMask.size() == textureSize);
    // The sampler gives four channels at most.
    VK_CHECK(targetTexture.channels() <= 4 && sourceMesh.parametrization.texture.channels() <= 4)
        << "textures of one to four channels";
    // The face map is indexed like uvMapping and faceUvs like faces, so one index must mean the
    // same face in both.
    VK_CHECK_EQ(targetMesh.parametrization.uvMapping.size(), targetMesh.faces.size());

    std::vector<size_t> ownFaces;
    if (facesAhead)
        VK_CHECK_EQ(facesAhead->size(), size_t(textureSize.area())) << "faces rasterised at another size";
    else
        rasterizeUvFaces(targetMesh.parametrization.uvMapping, textureSize, ownFaces);
    const std::vector<size_t>& faceIndexMap = facesAhead ? *facesAhead : ownFaces;

    ClosestPointFinder finder;
    // The finder keeps pointers into the source mesh, which must be set before the build and stay
    // valid while it is queried.
    finder.vertices = &sourceMesh.vertices;
    finder.faces = &sourceMesh.faces;
    finder.buildClosestPointFinder();

    targetTexture.setTo(cv::Scalar::all(0), inputMask != 85);
    transferredMask = cv::Mat::zeros(textureSize, CV_8UC1);
    const cv::Mat firstFill = inputMask == 0;

    // Copying a cv::Mat copies the header and shares the pixels, so writing to targets[0] changes
    // the target mesh's own texture.
    std::vector<cv::Mat> sources{sourceMesh.parametrization.texture}, targets{targetTexture};
    for (const auto& entry : sourceMesh.additionalTextures) {
        const auto it = targetMesh.additionalTextures.find(entry.first);
        if (it == targetMesh.additionalTextures.end()) continue;
        if (it->second.type() != entry.second.type()) {
            LOG(WARNING) << "Mismatched additional textures!";
            continue;
        }
        // The face map and the masks are used for every target by texel position, so all targets
        // need one size.
        VK_CHECK(it->second.size() == textureSize) << "additional texture \"" << entry.first << "\" size";
        VK_CHECK(it->second.channels() <= 4) << "additional texture \"" << entry.first << "\" channels";
        sources.push_back(entry.second);
        targets.push_back(it->second);  // shares the target's pixels
    }

    const auto& targetVertices = targetMesh.vertices;
    std::vector<cv::Point2d> vertexUvs(targetVertices.size());
    if (!sourceMesh.vertices.empty())
        parallelFor(cv::Range(0, static_cast<int>(targetVertices.size())),
                    TransferVerticesUvBody(sourceMesh, finder, targetVertices, vertexUvs));
    else
        vertexUvs.assign(targetVertices.size(), cv::Point2d(NAN, NAN));

    std::vector<std::vector<cv::Point2d>> faceUvs(targetMesh.faces.size());
    for (size_t f = 0; f < targetMesh.faces.size(); ++f)
        for (size_t v : targetMesh.faces[f]) {
            VK_CHECK_LT(v, vertexUvs.size());
            // Corners keep the order of the face, because the triangle mapping pairs them by
            // position with the corners in uvMapping.
            faceUvs[f].push_back(vertexUvs[v]);
        }

    // Makes faces that cross the wrap seam contiguous. With x = 0 and width = 1000, corners at
    // 990, 10 and 20 span 980, so 990 becomes -10 and the triangle is 30 wide instead of nearly
    // the whole texture.
    if (wrapRect) {
        const float half = wrapRect->width * 0.5f;
        for (auto& uv : faceUvs) {
            if (uv.size() < 3) continue;
            const float lo = static_cast<float>(std::min({uv[0].x, uv[1].x, uv[2].x}));
            const float hi = static_cast<float>(std::max({uv[0].x, uv[1].x, uv[2].x}));
            // A span below half the width is no seam crossing. A face from 480 to 520 must stay
            // whole, as moving only its corner at 520 would tear it.
            if (half > hi - lo) continue;
            for (auto& p : uv)
                if (p.x - wrapRect->x > half) p.x -= wrapRect->width;
        }
    }

    parallelFor(cv::Range(0, textureSize.height),
                TransferTextureBody(textureSize, inputMask, targetMesh, faceUvs, faceIndexMap, sources, targets,
                                    transferredMask, wrapRect));

    // Selects texels at level 170 or above that the transfer did not reach, whether for lack of a
    // face or of a finite source position.
    const cv::Mat secondFill = ~transferredMask & (inputMask >= 170);
    for (cv::Mat& image : targets) {
        // The level 0 area is filled at full size first, and the gaps in the transferred area then
        // at the coarse size, on the image the first pass leaves.
        inpainting2D(image, firstFill, textureSize, &transferredMask, 1e-7f, cv::Scalar::all(0), false, false);
        inpainting2D(image, secondFill, coarse, &transferredMask, 1e-7f, cv::Scalar::all(0), false, false);
    }
}

}  // namespace velkora
