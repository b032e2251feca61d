#pragma once
// Software ray casting of a textured mesh into a pinhole camera: one ray per pixel of
// the rectangle the mesh covers, nearest hit wins.

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"
#include "velkora/core/pinhole_camera.h"
#include "velkora/core/pose_rt.h"

namespace velkora {

// rect: the covered part of the camera image (clipped to it); every output has its size
// and pixel (r, c) stands for image pixel (rect.x + c, rect.y + r). Optional outputs:
// mask (CV_8UC1, 255 on hits), faceIndexMap (CV_32SC1, -1 on misses), depthMap
// (CV_32FC1, NaN on misses), renderedTexture (CV_8UC3, the mesh texture at the hit,
// bicubic, texel centres at half-integer UVs). Ties keep the lower face index. An empty
// rectangle logs a warning and leaves the outputs untouched. The camera must have no
// extrinsics and no distortion.
void computeVisibility(const Mesh& mesh, const PinholeCamera& camera, const PoseRT& pose, cv::Rect& rect,
                       cv::Mat* mask = nullptr, cv::Mat* faceIndexMap = nullptr, cv::Mat* depthMap = nullptr,
                       cv::Mat* renderedTexture = nullptr);

// Fills the rendered texture row by row from the winning face and hit point per pixel.
class ComputeTextureBody : public cv::ParallelLoopBody {
public:
    ComputeTextureBody(const Mesh& mesh, const std::vector<cv::Point3f>& transformedVertices, const cv::Rect& rect,
                       const cv::Mat& mask, const cv::Mat& faceIndexMap, const std::vector<cv::Point3f>& hitPoints,
                       cv::Mat& texture);
    void operator()(const cv::Range& rows) const override;

private:
    const Mesh& mesh_;
    const std::vector<cv::Point3f>& transformedVertices_;
    const cv::Rect rect_;
    const cv::Mat& mask_;
    const cv::Mat& faceIndexMap_;
    const std::vector<cv::Point3f>& hitPoints_;
    cv::Mat& texture_;
};

}  // namespace velkora
