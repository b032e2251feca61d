#pragma once
// The engine's nine fixed network graphs. Each reads its weight file by logical
// resource name on every call (or takes it read ahead, see preloadEngineNetworks),
// checks the file against the graph (layer count,
// input geometry, and each layer's geometry as it runs) and frees everything
// before returning. A missing resource fails "Check failed: networkResource->good() ".

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// Score of an 8-bit BGR image of layer 0's input size (10 layers).
float runClassifierNet(const std::string& networkName, const cv::Mat& image);

// Whether the second image (glasses removed) differs from the first in the way the
// network learnt; two 8-bit BGR images of one size holding the eye region.
float runGlassesCheckNet(const std::string& networkName, const cv::Mat& first, const cv::Mat& second);

// Body-shape values of a photograph for a gender sign of -1 or +1; the outputs
// receive the two result vectors (18 layers).
void runBodyShapeNet(std::vector<float>& first, std::vector<float>& second,
                     const std::string& networkName, const cv::Mat& image, float sign,
                     float secondScalar, float thirdScalar);

// Glasses or stubble removal of a 512 x 512 8-bit BGR face (60 layers).
void runRemovalNet(const std::string& networkName, const cv::Mat& image, cv::Mat& output);
// Smile removal of a 512 x 512 8-bit BGR face (59 layers).
void runSmileRemovalNet(const std::string& networkName, const cv::Mat& image, cv::Mat& output);

// Bald texture (8-bit BGR, 512 x 512), bald and full geometry (float, 256 x 256),
// hair mask and hair multipliers (float, 512 x 512) of a 512 x 512 face (59
// layers). Returns 0, or -1 without touching the outputs when the working tensors
// cannot be reserved.
int runHeadNet(const std::string& networkName, const cv::Mat& faceImage, cv::Mat& baldTexture,
               cv::Mat& baldGeometry, cv::Mat& fullGeometry, cv::Mat& hairMask,
               cv::Mat& hairMultipliers);

// Seven-level encoder-decoders on 256 x 256 8-bit BGR images (44 layers each).
void runRelightingNet(const std::string& networkName, const cv::Mat& image, cv::Mat& output);
// Output: 8-bit one-channel clothing map.
void runClothSegmentationNet(const std::string& networkName, const cv::Mat& image, cv::Mat& output);
// Output: one-channel hair mask, float32 when asFloat, else 8-bit.
void runHairSegmentationNet(const std::string& networkName, const cv::Mat& image, cv::Mat& output,
                            bool asFloat);

// Reads the named weight files on a thread of their own, each for the next graph call
// that reads it, which then waits for it instead of reading it. Ahead of time only: a
// file that could not be read ahead is read by that call as always, so each failure is
// the one it gives. Names still pending are replaced.
void preloadEngineNetworks(const std::vector<std::string>& networkNames);
// Waits for the reading ahead and frees what no call took.
void dropPreloadedEngineNetworks();

// Working-tensor reservations, in floats, of the graph families.
constexpr uint64_t kScoreGraphTensorFloats = 1048640;
constexpr uint64_t kRemovalGraphTensorFloats = 40157856;
constexpr uint64_t kHeadGraphTensorFloats = 73974944;
constexpr uint64_t kSevenLevelGraphTensorFloats = 36774464;

}  // namespace velkora
