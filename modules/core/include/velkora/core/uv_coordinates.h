#pragma once
// Texture coordinates between [0, 1] (file records) and pixels of the texture (meshes).

#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// x *= cols, y *= rows of texture.
void scaleUvToPixels(std::vector<std::vector<cv::Point2d>>& uvMapping, const cv::Mat& texture);

// x /= cols, y /= rows of texture; the texture must not be empty.
void normalizeUv(std::vector<std::vector<cv::Point2d>>& uvMapping, const cv::Mat& texture);

// Fills one face's polygon (pixel coordinates, rounded to nearest even) into image;
// draws nothing when any corner falls outside the image.
void fillUvPolygon(const std::vector<cv::Point2d>& polygon, cv::Mat& image, const cv::Scalar& color);

}  // namespace velkora
