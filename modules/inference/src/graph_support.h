#pragma once
// Steps shared by the engine's graphs.

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "velkora/inference/engine_layer.h"

namespace velkora::graph {

// Fetches the network by name and reads it; fails a check for a missing resource
// or a file with another layer count than the graph's.
EngineNetwork loadNetwork(const std::string& networkName, size_t layers);

// Seconds since `startTicks` of the tick counter, logged as the load time.
void logLoadTime(int64_t startTicks);

// Fails a check unless the image is 8-bit BGR of the given size.
void checkImage(const cv::Mat& image, int width, int height, const char* graphName);
// destination = a copy of source's elements (its reservation kept).
void assign(EngineTensor& destination, const EngineTensor& source);

// A copy of the first `planarFloats` of a block's output followed by zeros up to
// `paddedFloats`, so that it can be read blocked.
EngineTensor keepPaddedSkip(const EngineTensor& output, uint64_t planarFloats, uint64_t paddedFloats);
// Output floats of a layer, and its input pixels times its channels rounded up to 8.
uint64_t outputFloats(const EngineLayer& layer);
uint64_t paddedInputFloats(const EngineLayer& layer, int32_t channels);

// Offset convolution i and deformable convolution i + 1 on input; the offsets go
// through `offsets`, the result into `output` (which may be used as scratch).
void outputPair(const EngineNetwork& network, size_t i, const EngineTensor& input,
                EngineTensor& offsets, EngineTensor& output, int32_t activation);

// One part of a bordered input: planes of a tensor, doubled or copied.
struct BorderedPart {
    const EngineTensor* tensor;
    uint64_t channels;
    bool doubled;
};

// Assembles `layer`'s bordered input in `output` (border mode 0) from a first
// part and further parts; blocked: the first part is written blocked directly, the
// rest planar into `scratch`, padded to 8 channels and converted.
void assembleBorderedInput(const EngineLayer& layer, EngineTensor& output, EngineTensor& scratch,
                           const BorderedPart& first, const std::vector<BorderedPart>& rest,
                           bool blocked);

// 8-bit BGR image from planes p0 (red), p1, p2 of width x height: (v + 1) x factor
// rounded to the nearest integer (ties to even), saturated.
cv::Mat planesToBgr8(const float* planes, int width, int height, float factor);

// v rounded to the nearest integer (ties to even) and saturated to 0..255.
uint8_t roundToByte(float v);

}  // namespace velkora::graph
