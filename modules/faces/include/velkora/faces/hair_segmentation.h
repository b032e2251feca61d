#pragma once
// Hair in the photo: a segmentation network of our engine on a 256 x 256 crop aligned
// to the hair template, the hair colour as the median of confident hair pixels, and
// the eyebrow colour as a fallback.
//
// Resources: hair_resources/hair_segmentation/network/model.bin and
// hair_resources/hair_segmentation/canonic_landmarks.csv (69 rows of 2 numbers, row 0
// the frame's width and height).

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// The store name of the network a default HairSegmenter runs.
std::string hairSegmentationNetworkName();

class HairSegmenter {
public:
    static constexpr int resolution = 256;

    HairSegmenter();
    // Reads the template from the process-wide store; the network is fetched on every run.
    HairSegmenter(const std::string& networkName, const std::string& templateName);

    // Aligns the 68 landmarks of an 8-bit BGR photo onto the template; imageROI receives
    // the crop, mask its hair map (CV_32FC1 probabilities when floatMask, else CV_8UC1
    // scaled to 0..255) and transform, when given, the 2 x 3 similarity to the crop.
    void segment(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI, cv::Mat& mask,
                 cv::Mat* transform, bool floatMask) const;
    void segmentRoi(const cv::Mat& imageROI, cv::Mat& mask, bool floatMask) const;

    cv::Mat canonicLandmarks;  // 68 x 2 CV_32F in the crop's pixels
    std::string networkName;
};

// (blue, green, red, 0): per-channel medians of the pixels whose mask value is above
// 250, optionally brightened in HSV value; (-1, -1, -1, 0) for fewer than 20 such pixels.
cv::Scalar estimateHairColor(const cv::Mat& image, const cv::Mat& hairMask, bool brighten);

// Median of an 8-bit channel under the non-zero mask pixels; -1 for an empty mask.
double channelMedianInMask(const cv::Mat& channel, const cv::Mat& mask);

// Mean colour of the darker third of the two eyebrow polygons; (0, 0, 0, 0) when they
// cover no pixel of the image.
cv::Scalar estimateEyebrowColor(const cv::Mat& faceImg, const std::vector<cv::Point2f>& landmarks);

}  // namespace velkora
