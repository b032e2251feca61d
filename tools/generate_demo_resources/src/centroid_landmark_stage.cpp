/*
 * Builds a landmark network by calculation: its 68 points are the mean shape moved and stretched
 * to fit the blue-channel weight of a crop. A crop-sized convolution sums weighted moments, small
 * layers turn them into a centre and a spread along x and y, and an inner product places the
 * points from those four numbers. The output is each point's displacement from the mean shape, x
 * and y alternating. The mean shape and the resolution are baked into the blobs, so another crop
 * size needs another network.
 */
#include <cmath>

#include "network_resources.h"
#include "velkora/core/check.h"
#include "velkora/dnn/net_builders.h"
#include "velkora/dnn/net_writer.h"

namespace velkora::demo {
namespace {

// Weight of the mean shape's own moments: negligible against a face of thousands of
// weighted pixels, but it keeps the division finite and gives the mean shape back
// for a crop without weight.
constexpr float kPriorWeight = 0.01f;

// Takes the parameters by value, so the caller's own set stays without blobs. The layers read the
// blobs by position: weights first, then bias.
cv::dnn::LayerParams withBlobs(cv::dnn::LayerParams p, std::vector<cv::Mat> blobs) {
    p.blobs = std::move(blobs);
    return p;
}

cv::dnn::LayerParams convolution(int outputs, int kernel) {
    cv::dnn::LayerParams p;
    p.set("num_output", outputs);
    p.set("kernel_size", kernel);
    p.set("bias_term", true);
    return p;
}

// Scale and shift keep the layer's defaults of 1 and 0, so this is plain x^exponent: -1 inverts, 2
// squares, 0.5 takes the root.
cv::dnn::LayerParams power(float exponent) {
    cv::dnn::LayerParams p;
    p.set("power", exponent);
    return p;
}

// Output 0 holds the channels before `point` and output 1 the rest; the pins {4, 1} and {8, 1}
// below rely on it.
cv::dnn::LayerParams slice(int point) {
    cv::dnn::LayerParams p;
    p.set("axis", 1);
    p.set("slice_point", cv::dnn::DictValue::arrayInt(&point, 1));
    return p;
}

cv::dnn::LayerParams channelConcat() {
    cv::dnn::LayerParams p;
    p.set("axis", 1);
    return p;
}

}  // namespace

std::string centroidLandmarkStage(const cv::Mat& mean, int resolution) {
    VK_CHECK(mean.type() == CV_32F && mean.rows == 68 && mean.cols == 2) << "the mean shape is 68 points";
    VK_CHECK_GT(resolution, 1);
    const float c = float(resolution - 1) / 2;  // coordinates are taken from the crop's centre
    double minX, maxX, minY, maxY;
    cv::minMaxLoc(mean.col(0), &minX, &maxX);
    cv::minMaxLoc(mean.col(1), &minY, &maxY);
    // Both extents are divisors when the points are placed in the box, so neither may be zero.
    VK_CHECK(maxX > minX && maxY > minY) << "the mean shape has no extent";
    // A uniform box of width w has the spread w / sqrt(12).
    const float root12 = std::sqrt(12.f);
    const float mx = float(minX + maxX) / 2 - c, my = float(minY + maxY) / 2 - c;
    const float sx = float(maxX - minX) / root12, sy = float(maxY - minY) / root12;

    // Blue channel, weights 0 and below cut off.
    cv::Mat pick(std::vector<int>{1, 3, 1, 1}, CV_32F, cv::Scalar(0));
    pick.ptr<float>()[0] = 1.f;
    // Sums of w, w u, w v, w u^2, w v^2 over the crop.
    const int R = resolution;
    // The kernel covers the whole crop, so each of the five sums comes out as a single value.
    cv::Mat moments(std::vector<int>{5, 1, R, R}, CV_32F);
    float* m = moments.ptr<float>();
    const size_t plane = size_t(R) * R;
    for (int y = 0; y < R; ++y)
        for (int x = 0; x < R; ++x) {
            const float u = float(x) - c, v = float(y) - c;
            const size_t i = size_t(y) * R + x;
            m[i] = 1.f, m[plane + i] = u, m[2 * plane + i] = v, m[3 * plane + i] = u * u, m[4 * plane + i] = v * v;
        }
    // Added as the convolution's bias. A second moment is the squared mean plus the variance,
    // hence mx * mx + sx * sx. With no weight in the crop, dividing by the mass of 0.01 gives back
    // mx, my, sx and sy, and the displacements are zero up to rounding.
    const cv::Mat prior = (cv::Mat_<float>(1, 5) << 1.f, mx, my, mx * mx + sx * sx, my * my + sy * sy) * kPriorWeight;

    // Points: the centre plus the spread times each point's place in the box.
    cv::Mat place = cv::Mat::zeros(136, 4, CV_32F), offset(1, 136, CV_32F);
    // The columns take centre x, centre y, spread x and spread y. A point on the box's right edge
    // has ux = 0.5 and lands 3.46 * 0.5 = 1.73 spreads from the centre, which is half the box's
    // width.
    for (int i = 0; i < 68; ++i) {
        const float ux = float((mean.at<float>(i, 0) - minX) / (maxX - minX)) - 0.5f;
        const float uy = float((mean.at<float>(i, 1) - minY) / (maxY - minY)) - 0.5f;
        place.at<float>(2 * i, 0) = 1.f, place.at<float>(2 * i, 2) = root12 * ux;
        place.at<float>(2 * i + 1, 1) = 1.f, place.at<float>(2 * i + 1, 3) = root12 * uy;
        offset.at<float>(2 * i) = c - mean.at<float>(i, 0);
        offset.at<float>(2 * i + 1) = c - mean.at<float>(i, 1);
    }
    cv::dnn::LayerParams points;
    points.set("num_output", 136);
    cv::dnn::LayerParams difference;
    difference.set("operation", "sum");
    const float coefficients[2] = {1.f, -1.f};
    difference.set("coeff", cv::dnn::DictValue::arrayReal(coefficients, 2));
    cv::dnn::LayerParams product;
    product.set("operation", "prod");

    // Each source is a layer id and an output number, id 0 being the image, so renumbering a layer
    // means changing its readers. The inverse mass is repeated four times because the product
    // works channel by channel. Rounding can take the variance slightly below zero when the weight
    // is concentrated; the ReLU before the root keeps that from becoming NaN.
    std::vector<NetLayerRecord> layers = {
        layerRecord(1, "weight", "Convolution", withBlobs(convolution(1, 1), {pick, cv::Mat::zeros(1, 1, CV_32F)}),
                    {{0, 0}}),
        layerRecord(2, "weight_cut", "ReLU", {}, {{1, 0}}),
        layerRecord(3, "moments", "Convolution", withBlobs(convolution(5, R), {moments, prior}), {{2, 0}}),
        layerRecord(4, "mass_split", "Slice", slice(1), {{3, 0}}),
        layerRecord(5, "inverse_mass", "Power", power(-1.f), {{4, 0}}),
        layerRecord(6, "inverse_masses", "Concat", channelConcat(), {{5, 0}, {5, 0}, {5, 0}, {5, 0}}),
        layerRecord(7, "means", "Eltwise", product, {{4, 1}, {6, 0}}),
        layerRecord(8, "means_split", "Slice", slice(2), {{7, 0}}),
        layerRecord(9, "centre_squared", "Power", power(2.f), {{8, 0}}),
        layerRecord(10, "variance", "Eltwise", difference, {{8, 1}, {9, 0}}),
        layerRecord(11, "variance_cut", "ReLU", {}, {{10, 0}}),
        layerRecord(12, "spread", "Power", power(0.5f), {{11, 0}}),
        layerRecord(13, "features", "Concat", channelConcat(), {{8, 0}, {12, 0}}),
        layerRecord(14, "points", "InnerProduct", withBlobs(points, {place, offset}), {{13, 0}}),
    };
    return writeNet(netOf({"Image"}, std::move(layers)));
}

}  // namespace velkora::demo
