// Writes the seed corpus of the engine weight reader's fuzz target into
// <folder>/engine_weights_fuzz/: small networks of the graph builder and one record of
// each weight format.
#include <sstream>
#include <string>

#include "velkora/core/testing/fuzz_input.h"
#include "velkora/inference/engine_network_builder.h"

namespace {

using namespace velkora;

EngineWeightRecord convolution(int32_t format) {
    EngineWeightRecord r;
    r.kernelHeight = r.kernelWidth = 3;
    r.strideX = r.strideY = 1;
    r.padX = r.padY = 1;
    r.inWidth = r.inHeight = r.outWidth = r.outHeight = 4;
    r.inChannels = 2;
    r.outChannels = 3;
    r.weightFormat = format;
    r.quantMin = -1.f;
    r.quantMax = 1.f;
    // The format changes the element type, not the count: 3 output rows of 3 x 3 x 2 values make
    // 54. writeEngineWeights fails a check when weights or biases disagree with the header, so
    // both must follow the channel counts above.
    const size_t n = size_t(r.outChannels) * 9 * size_t(r.inChannels);
    if (format == kWeightsFloat32) r.setFloatWeights(std::vector<float>(n, 0.25f));
    if (format == kWeightsUint8) r.setCodes8(std::vector<uint8_t>(n, 7));
    if (format == kWeightsUint16) r.setCodes16(std::vector<uint16_t>(n, 700));
    r.biases = {0.f, 0.5f, -0.5f};
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = fuzz::seedFolder(argc, argv, "engine_weights_fuzz");
    if (folder.empty()) return 2;
    // The format number ends the file name, which gives conv_0, conv_1 and conv_2.
    for (int32_t format : {kWeightsFloat32, kWeightsUint8, kWeightsUint16}) {
        std::ostringstream out;
        writeEngineWeights(out, {convolution(format)});
        fuzz::writeFile(folder + "/conv_" + std::to_string(format), out.str());
    }
    // Six layers: 3 x 8 x 8 becomes 4 x 4 x 4 at stride 2, and the block and the 1 x 1 convolution
    // keep that, so the inner product reads 64 values.
    NetworkBuilder net(3);
    EngineShape x = net.conv({3, 8, 8}, 4, 3, 2, false);
    x = net.block(x, 4);
    x = net.conv(x, 4, 1, 1, false, 2);
    net.innerProduct(x.c * x.w * x.h, 2);
    fuzz::writeFile(folder + "/graph", net.bytes());
    return 0;
}
