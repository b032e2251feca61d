#include <cmath>

#include "network_resources.h"
#include "velkora/inference/engine_graph_builders.h"

namespace velkora::demo {
namespace {

// Skin colour (B, G, R) of the removals.
constexpr float kSkin[3] = {140.f, 170.f, 220.f};

// The bias whose tanh is the plane value (v + 1) * 127.5 of colour v.
float colourBias(float channel) { return std::atanh(channel / 127.5f - 1.f); }
// Planes in red, green, blue order.
std::vector<float> skinBiases() { return {colourBias(kSkin[2]), colourBias(kSkin[1]), colourBias(kSkin[0])}; }

TwoResolutionChannels twoResolutionChannels(const DemoOptions& o) {
    return o.fullSize ? kFullSizeTwoResolutionChannels : TwoResolutionChannels{};
}
int sevenLevelChannels(const DemoOptions& o) { return o.fullSize ? kFullSizeSevenLevelChannels : 8; }
int scoreChannels(const DemoOptions& o) { return o.fullSize ? 32 : 4; }

std::string twoResolution(TwoResolutionShape shape, const DemoOptions& o, std::map<size_t, std::vector<float>> biases) {
    NetworkBuilder b = constantEngineNetwork(std::move(biases));
    buildTwoResolution(b, shape, twoResolutionChannels(o));
    return b.bytes();
}

std::string sevenLevel(SevenLevelShape shape, const DemoOptions& o, float bias) {
    NetworkBuilder b = constantEngineNetwork({{43, {bias}}});
    buildSevenLevel(b, shape, sevenLevelChannels(o));
    return b.bytes();
}

// A score network whose score is `score`; six input planes for the glasses check.
std::string classifier(int inputPlanes, const DemoOptions& o, float score) {
    NetworkBuilder b = constantEngineNetwork({{9, {score}}});
    buildClassifier(b, inputPlanes, scoreChannels(o));
    return b.bytes();
}

// The removals' colour is tanh(coarse + 0.1 final) of the layers 53 and 59.
std::string removal(const DemoOptions& o) {
    return twoResolution(TwoResolutionShape::Removal, o, {{53, skinBiases()}});
}

}  // namespace

std::string relightingRgbNetwork(const DemoOptions& o) { return sevenLevel(SevenLevelShape::Relighting, o, 0.f); }
std::string relightingMixNetwork(const DemoOptions& o) { return sevenLevel(SevenLevelShape::Relighting, o, 0.f); }

// It reads the 512 x 512 face image.
std::string bodyShapeNetwork(const DemoOptions& o) {
    NetworkBuilder b = constantEngineNetwork({});
    buildBodyShapeNetwork(b, scoreChannels(o), 10, 512);
    return b.bytes();
}

// Detection is a negative score, acceptance of a glasses removal a positive one.
std::string glassesDetectionNetwork(const DemoOptions& o) { return classifier(3, o, -0.5f); }
std::string stubbleDetectionNetwork(const DemoOptions& o) { return classifier(3, o, -0.5f); }
std::string glassesCheckNetwork(const DemoOptions& o) { return classifier(6, o, 0.5f); }

std::string smileRemovalNetwork(const DemoOptions& o) {
    return twoResolution(TwoResolutionShape::Smile, o, {{58, skinBiases()}});
}
std::string glassesRemovalNetwork(const DemoOptions& o) { return removal(o); }
std::string stubbleRemovalNetwork(const DemoOptions& o) { return removal(o); }

}  // namespace velkora::demo
