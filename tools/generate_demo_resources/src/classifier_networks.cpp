#include "network_resources.h"
#include "velkora/dnn/net_builders.h"

namespace velkora::demo {
namespace {

// The classifiers read "input_1" and take the argmax of their scores.
std::string constantClassifier(const std::vector<float>& scores) {
    return constantNetBytes({"input_1"}, "scores", scores, {1, int(scores.size())}, {3});
}

}  // namespace

std::string genderClassifierNetwork(const DemoOptions&) { return constantClassifier({0.6f, 0.4f}); }
std::string raceClassifierNetwork(const DemoOptions&) { return constantClassifier({0.6f, 0.3f, 0.1f}); }
std::string ageClassifierNetwork(const DemoOptions&) { return constantClassifier({0.2f, 0.8f}); }

}  // namespace velkora::demo
