/*
 * Runs the head network on a face image and turns its raw maps into the hair, bald and geometry
 * maps the pipeline keeps. The hair multipliers are transformed together with the masks, smoothed,
 * and only then painted in the caller's hair colour. Masks and geometries are handed over by
 * cv::Mat assignment, which shares pixels. When the network fails, the function returns before it
 * assigns an output.
 */
#include "velkora/pipeline/head_network_inference.h"

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/core/resource_names.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/morph/hair_maps.h"
#include "velkora/pipeline/hair_steps.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

namespace names = resource_names::deep_learning;

// How much the hair mask is strengthened before the haircut is cut from it.
constexpr float kHairMaskScale = 1.05f;

// Each multiplier scales the three colour channels and saturates: for a channel of 200, 0.5 gives
// 100 and 1.5 gives 255.
cv::Mat colourHair(const cv::Mat& multipliers, const cv::Scalar& hairColor) {
    cv::Mat texture(multipliers.size(), CV_8UC3);
    for (int r = 0; r < multipliers.rows; ++r) {
        const float* m = multipliers.ptr<float>(r);
        cv::Vec3b* t = texture.ptr<cv::Vec3b>(r);
        for (int c = 0; c < multipliers.cols; ++c)
            for (int k = 0; k < 3; ++k) t[c][k] = cv::saturate_cast<uchar>(double(m[c]) * hairColor[k]);
    }
    return texture;
}

}  // namespace

std::string headNetworkName(bool rotationCorrection) {
    return joinPath(names::kFolder, rotationCorrection ? names::kRotatedHeadNet : names::kHeadNet);
}

int inferHeadNetwork(const cv::Mat& faceImage, const cv::Scalar& hairColor, bool rotationCorrection,
                     cv::Mat& predictedHairTexture, cv::Mat& predictedFullGeometry, cv::Mat& predictedBaldTexture,
                     cv::Mat& predictedBaldGeometry, cv::Mat& predictedHairMask,
                     cv::Mat& predictedHairMaskForHaircut) {
    LOG(INFO) << "using offline CPU inference";
    const std::string networkName = headNetworkName(rotationCorrection);
    cv::Mat baldTexture, baldGeometry, fullGeometry, blendingMask, predictedHairMultipliersRaw;
    int result = 0;
    {
        // The enclosing braces end the one-thread scope right after the network run, before the
        // hair steps.
        const ScopedCvThreads oneThread(1);
        result = runHeadNet(networkName, faceImage, baldTexture, baldGeometry, fullGeometry, blendingMask,
                            predictedHairMultipliersRaw);
    }
    if (result != 0) return kHeadNetworkFailure;

    // A plain assignment would share the pixels, so a change to one mask would show in the other.
    cv::Mat haircutMask = blendingMask.clone();
    transformHairFromPrediction(blendingMask, predictedHairMultipliersRaw, haircutMask, rotationCorrection,
                                kHairMaskScale);
    smoothHairMultipliers(predictedHairMultipliersRaw);
    // colourHair reads the rows as float, so another element type has to stop here.
    VK_CHECK_EQ(predictedHairMultipliersRaw.type(), CV_32FC1);
    predictedHairTexture = colourHair(predictedHairMultipliersRaw, hairColor);
    baldTexture.convertTo(predictedBaldTexture, CV_8UC3, 1, 0);
    predictedHairMask = blendingMask;
    predictedHairMaskForHaircut = haircutMask;
    predictedFullGeometry = fullGeometry;
    predictedBaldGeometry = baldGeometry;
    return 0;
}

}  // namespace velkora
