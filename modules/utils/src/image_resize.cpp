/*
 * Scales images down by repeated halving followed by one exact resize, and builds similarity warps
 * on top of that. The warp applies rotation and translation at the source's scale first and leaves
 * the scale change to the halving path. Results can share pixels with their source when no
 * resizing is needed.
 */
#include "velkora/utils/image_resize.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"

namespace velkora {

cv::Mat resizeImagePyramidal(const cv::Mat& srcImage, cv::Size finalSize, double fx, double fy,
                             int interpolation) {
    VK_CHECK(srcImage.rows >= 1 && srcImage.cols >= 1);
    cv::Size target;
    // The target comes either from finalSize or from the factors, never both; a size with just one
    // zero side fails the check below.
    if (finalSize.width != 0 && finalSize.height != 0) {
        VK_CHECK(std::abs(fx) < std::numeric_limits<double>::epsilon() && std::abs(fy) < std::numeric_limits<double>::epsilon())
            << "fx and fy must be zero when dst size is positive.";
        VK_CHECK(finalSize.width >= 1 && finalSize.height >= 1);
        target = finalSize;
    } else {
        VK_CHECK(finalSize.width == 0 && finalSize.height == 0);
        VK_CHECK(fx > std::numeric_limits<double>::epsilon() && fy > std::numeric_limits<double>::epsilon())
            << "fx and fy must be positive when dst size is zero.";
        target = {cvRound(srcImage.cols * fx), cvRound(srcImage.rows * fy)};
    }
    if (target.width > srcImage.cols || target.height > srcImage.rows)
        LOG(WARNING) << "resizeImagePyramidal is used to scale up. But pyramidal way was tested "
                        "to scale down only. So cv::resize with given interpolation will be "
                        "applied once.";

    cv::Mat result = srcImage;
    // Halves only while both halved sides stay above the target. From 1000x800 to 200x100 it goes
    // through 500x400 and 250x200, then stops because 200 * 0.5 is not above 100.
    while (result.rows * 0.5 > target.height && result.cols * 0.5 > target.width) {
        // A fresh matrix each round keeps srcImage, whose pixels `result` shares at first,
        // unwritten.
        cv::Mat half;
        cv::resize(result, half, cv::Size(), 0.5, 0.5, interpolation);
        result = half;
    }
    // cv::resize copies even when the size is kept; the source's header is enough.
    if (result.size() == target) return result;
    cv::Mat resized;
    cv::resize(result, resized, target, 0, 0, interpolation);
    return resized;
}

void resizeIfNeeded(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
    if (src.cols == size.width && src.rows == size.height) {
        // No copy here: dst and src refer to the same pixels afterwards.
        dst = src;
        return;
    }
    dst = resizeImagePyramidal(src, size, 0, 0, cv::INTER_CUBIC);
}

cv::Mat warpSimilarity(const cv::Mat& srcImage, const cv::Mat& sRT, cv::Size dstSize,
                       const cv::Scalar& borderValue, int interpolation) {
    VK_CHECK(!srcImage.empty());
    VK_CHECK(sRT.rows == 2 && sRT.cols == 3);
    VK_CHECK(sRT.type() == CV_64FC1);
    // The left 2x2 block must have the form [a, b; -b, a], which line up as rotation times one
    // uniform scale.
    VK_CHECK(std::abs(sRT.at<double>(0,0) - sRT.at<double>(1,1)) < std::numeric_limits<double>::epsilon() && std::abs(sRT.at<double>(0,1) + sRT.at<double>(1,0)) < std::numeric_limits<double>::epsilon())
        << "This is not similarity matrix.";
    const bool hasDstSize = dstSize.width > 0 || dstSize.height > 0;
    if (hasDstSize) VK_CHECK(dstSize.width > 0 && dstSize.height > 0);

    const double a00 = sRT.at<double>(0, 0), a01 = sRT.at<double>(0, 1);
    const double s = std::sqrt(a00 * a00 + a01 * a01), inv = 1.0 / s;
    // The later scaling by s brings this size back to about dstSize: for s = 0.5 and 100x100, the
    // warp is done at 200x200.
    const cv::Size warpSize = hasDstSize ? cv::Size(cvRound(dstSize.width * inv),
                                                    cvRound(dstSize.height * inv))
                                         : srcImage.size();
    cv::Mat warped;
    // Dividing the whole matrix by s, translation included, leaves a pure rotation whose shift
    // regains its full length when the result is scaled by s.
    cv::warpAffine(srcImage, warped, sRT * inv, warpSize, interpolation, cv::BORDER_CONSTANT,
                   borderValue);
    cv::Mat result = resizeImagePyramidal(warped, cv::Size(0, 0), s, s, interpolation);
    if (!hasDstSize) return result;

    // Rounding twice can miss dstSize: with s = 3 and width 100, the warp is 33 wide and the
    // result 99, so the last column keeps borderValue. Any excess is cropped.
    cv::Mat framed(dstSize, srcImage.type(), borderValue);
    const cv::Rect common(0, 0, std::min(result.cols, dstSize.width),
                          std::min(result.rows, dstSize.height));
    result(common).copyTo(framed(common));
    return framed;
}

}  // namespace velkora
