#pragma once
// The linear body-shape model of the mannequin: ten smooth displacement fields (height,
// girth, shoulders, hips, bust, belly, chest, leg length, waist, limbs), each per unit
// coefficient, that leave the head's shape alone; and the body shapes built from them
// (the gender means and the custom template). Height, girth, chest, waist and hips
// span what a request measures; the others give the build its variety.

#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora::demo {

inline constexpr int kShapeFieldCount = 10;
enum ShapeField : int {
    kHeightField,
    kGirthField,
    kShouldersField,
    kHipsField,
    kBustField,
    kBellyField,
    kChestField,
    kLegLengthField,
    kWaistField,
    kLimbsField,
};

// Field i at every vertex of the rest mannequin, `parts` its BodyPart per vertex.
std::vector<cv::Point3f> shapeField(int i, const std::vector<cv::Point3f>& vertices,
                                    const std::vector<std::uint8_t>& parts);

using ShapeCoefficients = std::array<float, kShapeFieldCount>;

// Narrower shoulders, wider hips, a bust and a waist.
const ShapeCoefficients& femaleShape();
// Broader shoulders, stronger limbs, a little taller.
const ShapeCoefficients& maleShape();
// The custom template: athletic.
const ShapeCoefficients& athleticShape();

// The rest mannequin plus the weighted fields.
std::vector<cv::Point3f> shapedVertices(const ShapeCoefficients& coefficients, const std::vector<cv::Point3f>& vertices,
                                        const std::vector<std::uint8_t>& parts);

}  // namespace velkora::demo
