#include "velkora/faces/face_alignment.h"

#include <algorithm>

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/utils/image_resize.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {

const std::vector<std::vector<std::size_t>> eyebrow_index_groups = {{17, 18, 19, 20, 21}, {22, 23, 24, 25, 26}};

namespace {

// Frontal face in a 512x512 frame; the decimals identify each float exactly.
const float kCanonicalLandmarks512[68][2] = {
    {178.919f, 198.128f}, {180.047f, 218.769f}, {182.639f, 239.108f}, {186.433f, 259.235f},
    {193.305f, 278.135f}, {204.537f, 294.858f}, {219.273f, 308.591f}, {236.384f, 319.018f},
    {256.238f, 322.037f}, {276.053f, 318.903f}, {293.165f, 308.459f}, {307.916f, 294.74f},
    {319.16f, 278.012f},  {326.016f, 259.132f}, {329.749f, 238.997f}, {332.26f, 218.649f},
    {333.365f, 197.907f}, {191.34f, 182.116f},  {200.248f, 171.18f},  {214.432f, 166.978f},
    {229.451f, 168.242f}, {243.458f, 173.583f}, {268.542f, 173.352f}, {282.671f, 167.921f},
    {297.702f, 166.62f},  {311.89f, 170.852f},  {320.83f, 181.736f},  {256.115f, 190.04f},
    {256.105f, 203.343f}, {256.096f, 216.409f}, {256.094f, 230.113f}, {239.602f, 241.381f},
    {247.645f, 243.891f}, {256.119f, 246.14f},  {264.604f, 243.898f}, {272.582f, 241.455f},
    {206.869f, 194.636f}, {215.512f, 189.234f}, {225.879f, 189.144f}, {235.37f, 195.843f},
    {225.59f, 197.674f},  {215.149f, 197.894f}, {276.9f, 195.772f},   {286.572f, 189.061f},
    {296.881f, 189.091f}, {305.357f, 194.502f}, {297.297f, 197.753f}, {286.903f, 197.579f},
    {224.534f, 268.216f}, {236.319f, 263.276f}, {247.778f, 260.536f}, {256.097f, 262.605f},
    {264.529f, 260.572f}, {276.01f, 263.399f},  {287.748f, 268.227f}, {276.25f, 277.474f},
    {265.015f, 281.547f}, {256.032f, 282.42f},  {247.133f, 281.559f}, {235.982f, 277.504f},
    {229.336f, 268.55f},  {247.666f, 267.474f}, {256.094f, 268.425f}, {264.643f, 267.486f},
    {282.929f, 268.573f}, {264.644f, 271.488f}, {256.027f, 272.51f},  {247.537f, 271.485f},
};

}  // namespace

cv::Mat getCanonicalLandmarks(cv::Size resolution) {
    VK_CHECK_EQ(resolution.width, resolution.height);
    const cv::Mat table(68, 2, CV_32F, const_cast<float*>(&kCanonicalLandmarks512[0][0]));
    cv::Mat scaled;
    table.convertTo(scaled, CV_32F, static_cast<double>(resolution.width) / 512.0);
    return scaled;
}

cv::Mat alignFace(const cv::Mat& image, cv::InputArray landmarks, cv::InputArray canonicLandmarks,
                  cv::InputArray maskIn, cv::OutputArray maskOut, cv::OutputArray transformOut,
                  cv::Size dsize) {
    const cv::Mat M = estimateRigidTransform2d(landmarks, canonicLandmarks, false);
    cv::Mat aligned;
    cv::warpAffine(image, aligned, M, dsize, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(127));
    if (!maskIn.empty() && maskOut.needed())
        cv::warpAffine(maskIn, maskOut, M, dsize, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(255));
    if (transformOut.needed()) M.copyTo(transformOut);
    return aligned;
}

void alignToCanonicLandmarks(const cv::Mat& image, const cv::Mat& landmarks, const cv::Mat& canonicLandmarks,
                             int resolution, cv::Mat& aligned, cv::Mat& transform, int interpolation) {
    transform = estimateRigidTransform2d(landmarks, canonicLandmarks, false);
    aligned = warpSimilarity(image, transform, cv::Size(resolution, resolution), cv::Scalar(127, 127, 127, 0),
                             interpolation);
}

cv::Mat transformLandmarks(const cv::Mat& landmarks, const cv::Mat& transform) {
    VK_CHECK(landmarks.size() == landmarksSize);
    cv::Mat mapped;
    cv::transform(landmarks.reshape(2, landmarks.rows), mapped, transform);
    return mapped.reshape(landmarks.channels(), landmarks.rows);
}

cv::Mat normalizeImage(const cv::Mat& image) {
    cv::Mat normalized;
    image.convertTo(normalized, CV_32F, 0.00784313725490196, -1.0);
    return normalized;
}

bool findBestMatchingRect(const cv::Rect& reference, const std::vector<cv::Rect>& candidates, cv::Rect& best,
                          const std::vector<float>* scores, float* bestScore, float minIou) {
    float bestIou = 0.0f;
    // No candidate until one is scored, so a skipped one is never returned.
    std::size_t bestIndex = candidates.size();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const cv::Rect& c = candidates[i];
        const float left = static_cast<float>(std::max(reference.x, c.x));
        const float top = static_cast<float>(std::max(reference.y, c.y));
        const float right = static_cast<float>(std::min(reference.x + reference.width, c.x + c.width));
        const float bottom = static_cast<float>(std::min(reference.y + reference.height, c.y + c.height));
        const float intersection = right > left && bottom > top ? (bottom - top) * (right - left) : 0.0f;
        if (intersection < -1e-4f) {
            LOG(ERROR) << "intersection area is negative: " << intersection;
            continue;
        }
        const float unionArea =
            static_cast<float>(reference.width * reference.height + c.width * c.height) - intersection;
        if (unionArea < 1e-4f) {
            LOG(ERROR) << "union area is too small: " << unionArea;
            continue;
        }
        const float iou = intersection / unionArea;
        if (bestIndex == candidates.size() || iou > bestIou) {
            bestIou = iou;
            bestIndex = i;
        }
    }
    if (bestIndex == candidates.size() || bestIou < minIou) {
        best = cv::Rect(0, 0, 0, 0);
        if (bestScore) *bestScore = 0.0f;
        return false;
    }
    best = candidates[bestIndex];
    // A score list shorter than the candidates gives no score rather than a stray read.
    if (scores && bestScore) *bestScore = bestIndex < scores->size() ? (*scores)[bestIndex] : 0.0f;
    return true;
}

}  // namespace velkora
