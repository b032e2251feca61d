/*
 * Fills a crop and a mask from the image and its landmarks, then estimates the hair colour from
 * both.
 */
#include "velkora/faces/hair_segmentation.h"
#include "velkora/pipeline/hair_steps.h"

namespace velkora {

cv::Scalar segmentHairStep(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks) {
    const HairSegmenter segmenter;
    cv::Mat crop, mask;
    segmenter.segment(image, landmarks, crop, mask, nullptr, false);
    return estimateHairColor(crop, mask, true);
}

}  // namespace velkora
