/*
 * Recolours the eyes in a head texture, in place. recolorEyes takes the requested sclera and iris
 * colours, or brightened estimates where none were requested, and then walks the square region at
 * the texture's top left corner under the template's mask. Iris texels are shifted by an offset
 * from the template's colour, which keeps their pattern, while sclera texels are blended towards
 * the target.
 */
#include "velkora/pipeline/eye_recoloring.h"

#include <algorithm>
#include <cmath>

#include <glog/logging.h>

#include "template_image.h"
#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"

namespace velkora {
namespace {

constexpr double kIrisValueFloor = 0.5;
constexpr double kScleraValueFloor = 0.75;

// A NaN in any of the four channels means that no colour was requested.
bool isSet(const cv::Scalar& color) {
    for (int i = 0; i < 4; ++i)
        if (std::isnan(color[i])) return false;
    return true;
}

// The estimate scaled so that its largest channel is at least `floor` of 255; false
// when it has no brightness to scale (closed or dark eyes).
bool brightenEstimate(const cv::Scalar& estimate, double floor, cv::Scalar& target) {
    // With a floor of 0.5 the estimate (40, 60, 80) has the value 0.314 and is multiplied by
    // 1.594, giving about (64, 96, 127.5). One that is already bright enough is multiplied by 1.
    // The ratio between channels, and so the hue, stays.
    const double value = std::max({estimate[0], estimate[1], estimate[2]}) / 255.0;
    // The negated comparison rejects a NaN value too. On false the target is left untouched.
    if (!(value > 0.0) || !std::isfinite(value)) return false;
    target = estimate * (std::max(value, floor) / value);
    return true;
}

// Moving the template iris by target - template alone makes saturated targets look
// washed out; the correction takes back part of the shift in the non-dominant channels.
cv::Scalar irisShift(const cv::Scalar& target) {
    cv::Scalar shift = target - kTemplateIrisColor;
    const float b = float(target[0]), g = float(target[1]), r = float(target[2]);
    const float mx = std::max({b, g, r});
    const float mean = (b + g + r) / 3.f;
    // A black target has no ratio between its largest channel and its mean, so it gets the plain
    // difference.
    if (!(mx > 0.f && mean > 0.f)) return shift;

    // The ratio mx / mean is 1 for grey and at most 3 for a single pure channel. The exponent e is
    // -1 for grey, 0 at a ratio of 1.1 and grows steeply with saturation.
    const float a = std::pow(10.f, mx / mean - 1.f);
    const float base = std::pow(10.f, 0.1f);
    const float e = (a - base) / (base - 1.f);
    // Falls from 1 for a target without red to 0.3 when red is the largest channel, so reddish and
    // brown colours are corrected less.
    const float k = float(1.0 - (target[2] / mx) * double(0.7f));
    cv::Scalar correction(0, 0, 0, 0);
    // The largest channel gives 1 to any power and is not corrected. For (50, 100, 150), e is
    // about 7.35 and k is 0.3, which gives a correction of roughly (15, 28.5, 0).
    for (int c = 0; c < 3; ++c) correction[c] = double(k) * target[c] * (1.0 - std::pow(target[c] / mx, double(e)));
    // A negative channel raised to a fractional power is NaN; the plain shift is used instead of
    // letting it spread into the texture.
    if (std::isnan(correction[0]) || std::isnan(correction[1]) || std::isnan(correction[2])) {
        LOG(ERROR) << "Wrong color shift: " << correction << " computed from color: " << target;
        return shift;
    }
    return shift - correction;
}

}  // namespace

cv::Mat loadTemplateEyesMask(const std::string& templateDir) {
    const cv::Mat eyesMask = templateImage(templateDir, resource_names::templates::kEyesMask);
    // recolorEyes reads the mask row by row as single bytes beside a region of this size, so both
    // size and type must match.
    VK_CHECK_EQ(eyesMask.size(), cv::Size(kEyesRegionSide, kEyesRegionSide));
    VK_CHECK_EQ(eyesMask.type(), CV_8UC1);
    return eyesMask;
}

void recolorEyes(const std::string& templateDir, const HeadPipelineParameters& parameters, cv::Mat& texture,
                 const cv::Scalar& scleraEstimate, const cv::Scalar& irisEstimate) {
    VK_CHECK_EQ(texture.type(), CV_8UC3);
    VK_CHECK(texture.cols >= kEyesRegionSide && texture.rows >= kEyesRegionSide)
        << "the texture must hold the 2048 x 2048 eye region, not " << texture.size();
    const cv::Mat eyesMask = loadTemplateEyesMask(templateDir);

    cv::Scalar sclera = parameters.eye_sclera_color;
    bool blendSclera = true;
    // A requested colour wins and the estimate is not looked at. When both fail, sclera still
    // holds NaN, so blending has to be switched off.
    if (!isSet(sclera) && !brightenEstimate(scleraEstimate, kScleraValueFloor, sclera)) {
        LOG(WARNING) << "The sclera colour estimate " << scleraEstimate
                     << " has no brightness; the sclera keeps the template's colour.";
        blendSclera = false;
    }
    cv::Scalar iris = parameters.eye_iris_color;
    if (!isSet(iris) && !brightenEstimate(irisEstimate, kIrisValueFloor, iris)) {
        LOG(WARNING) << "The iris colour estimate " << irisEstimate
                     << " has no brightness; the iris takes the template's colour.";
        iris = kTemplateIrisColor;
    }
    const cv::Scalar shift = irisShift(iris);

    // Shares its pixels with the texture, so the writes below change the caller's image.
    cv::Mat region = texture(cv::Rect(0, 0, kEyesRegionSide, kEyesRegionSide));
    for (int y = 0; y < region.rows; ++y) {
        const uchar* m = eyesMask.ptr<uchar>(y);
        cv::Vec3b* p = region.ptr<cv::Vec3b>(y);
        for (int x = 0; x < region.cols; ++x) {
            // The mask has three ranges: 0 is left alone, 255 is iris, and the values between are
            // sclera, where they also act as the blend weight.
            if (m[x] == 0) continue;
            cv::Vec3b& texel = p[x];
            if (m[x] == 255) {
                // Dark iris texels (pupil, rim) take less of the shift.
                const float value = float(std::max({texel[0], texel[1], texel[2]}));
                // The full shift is reached when the largest channel is 102; at 51 the factor is
                // 0.5 and at 0 the texel stays black.
                const float f = std::min(1.f, value * 2.5f / 255.f);
                for (int c = 0; c < 3; ++c) texel[c] = cv::saturate_cast<uchar>(texel[c] + shift[c] * f);
            } else if (blendSclera) {
                // The weight belongs to the existing texel. With a mask of 51 it is 0.2, so a
                // channel of 200 under a sclera of 240 becomes 40 + 192 = 232.
                const float w = float(m[x]) / 255.f;
                for (int c = 0; c < 3; ++c)
                    texel[c] = cv::saturate_cast<uchar>(texel[c] * double(w) + (1.f - w) * sclera[c]);
            }
        }
    }
}

}  // namespace velkora
