#pragma once
// Colour measurements on faces (eyes, skin) and colour transfers on textures. Colours are
// B, G, R scalars; landmarks follow the 68-point scheme.

#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// Sclera: mean of the brightest twentieth under the eye corners; iris: mean of the middle
// fifth by brightness under the eye centres. NaN when too few texels. Needs 48 landmarks.
void estimateEyeColors(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Scalar* irisColor,
                       cv::Scalar* scleraColor);

// Per-channel median over the face region restricted to skin-coloured texels.
cv::Scalar estimateSkinColor(const cv::Mat& texture, const std::vector<cv::Point2f>& textureLandmarks);
cv::Mat createFaceSkinMask(const cv::Size& size, const std::vector<cv::Point2f>& landmarks);
void computeSkinColorMask(const cv::Mat& image, cv::Mat& mask);
cv::Scalar computeMedianColor(const cv::Mat& image, const cv::Mat* mask);
int getHistogramPercentile(const cv::Mat& hist, double percent);

// Rotates and scales the colours of the masked (255) texels so that srcColor becomes dstColor.
void transferColor(cv::Mat& texture, const cv::Scalar& srcColor, const cv::Scalar& dstColor, const cv::Mat& mask);

// Moves the texture's mean colour onto targetColor (each channel clamped to [0, 255]) with a
// per-channel curve that stays inside 0..255.
void shiftTextureColor(cv::Mat& texture, const cv::Scalar& targetColor);

}  // namespace velkora
