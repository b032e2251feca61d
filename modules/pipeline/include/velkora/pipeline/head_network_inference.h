#pragma once
// The head network on the aligned face image and the six maps the pipeline takes from it.

#include <string>

#include <opencv2/core.hpp>

namespace velkora {

// The run's code when the head network fails.
inline constexpr int kHeadNetworkFailure = 14;

// The store name of the head network, the one for turned heads with rotationCorrection.
std::string headNetworkName(bool rotationCorrection);

// Runs the head network (the one trained for turned heads with rotationCorrection) on
// an 8-bit BGR face image with the image library on one thread, and assigns: the hair
// texture (8-bit BGR, the multipliers times hairColor), the full geometry, the bald
// texture (8-bit BGR), the bald geometry, the hair mask and the hair mask for the
// generated haircut. Returns 0, or kHeadNetworkFailure with every output left as it was
// when the network cannot reserve its working tensors.
int inferHeadNetwork(const cv::Mat& faceImage, const cv::Scalar& hairColor, bool rotationCorrection,
                     cv::Mat& predictedHairTexture, cv::Mat& predictedFullGeometry, cv::Mat& predictedBaldTexture,
                     cv::Mat& predictedBaldGeometry, cv::Mat& predictedHairMask,
                     cv::Mat& predictedHairMaskForHaircut);

}  // namespace velkora
