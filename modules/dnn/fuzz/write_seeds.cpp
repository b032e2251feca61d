// Writes the seed corpus of the network reader's fuzz target into
// <folder>/net_reader_fuzz/: small valid networks in every weight format, each
// prefixed with the byte that selects kernels on (1) or off (0).
#include <fstream>
#include <string>

#include "velkora/core/testing/fuzz_input.h"
#include "velkora/dnn/net_writer.h"

using velkora::NetDescription;
using velkora::NetLayerRecord;

namespace {

NetLayerRecord layer(int id, const std::string& name, const std::string& type, cv::dnn::LayerParams p) {
    NetLayerRecord r;
    r.id = id;
    r.name = name;
    r.type = type;
    r.params = std::move(p);
    // Input 0 comes from output 0 of the layer with the preceding id, so consecutive ids form a
    // chain and layer 1 reads the network input, layer 0.
    r.inputs = {{id - 1, 0}};
    r.inputLayers = {id - 1};
    return r;
}

// Builds a 3 x 3 convolution over 2 input channels. The blobs carry no names, so their order
// matters: weights, bias, the optional scale, then the (min, max) range for formats 2 and 3.
cv::dnn::LayerParams conv(int format, int outChannels, bool scale) {
    cv::dnn::LayerParams p;
    p.set("num_output", outChannels);
    p.set("kernel_size", 3);
    p.set("pad", 1);
    if (format) p.set("data_format", format);
    const int type = format == 2 ? CV_8U : format == 3 ? CV_16U : CV_32F;
    const int sizes[] = {outChannels, 2, 3, 3};
    cv::Mat w(4, sizes, type);
    // The upper bound is exclusive, so 8-bit codes run from 0 to 254.
    cv::randu(w, 0, format == 2 ? 255 : 1000);
    p.blobs = {w, cv::Mat::ones(1, outChannels, CV_32F)};
    if (scale) p.blobs.push_back(cv::Mat::ones(1, outChannels, CV_32F) * 0.5);
    if (format >= 2) p.blobs.push_back((cv::Mat_<float>(1, 2) << -1.0f, 1.0f));
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = velkora::fuzz::seedFolder(argc, argv, "net_reader_fuzz");
    if (dir.empty()) return 2;
    int n = 0;
    // Four formats, two channel counts and two kernel bytes give 16 files, seed_0 to seed_15.
    // Packing needs a multiple of 8 rows, which 8 output channels satisfy and 6 do not; only the
    // 8-channel networks carry a scale blob.
    for (int format = 0; format <= 3; ++format)
        for (int outChannels : {8, 6}) {
            NetDescription d;
            d.inputNames = {"data"};
            d.inputLayer.name = "_input";
            d.inputLayer.type = "__NetInputLayer__";
            d.layers = {layer(1, "conv", "Convolution", conv(format, outChannels, outChannels == 8)),
                        layer(2, "relu", "ReLU", {})};
            cv::dnn::LayerParams fc;
            fc.set("num_output", 3);
            fc.blobs = {cv::Mat::ones(3, outChannels * 4, CV_32F), cv::Mat::zeros(1, 3, CV_32F)};
            d.layers.push_back(layer(3, "fc", "InnerProduct", fc));
            const std::string bytes = velkora::writeNet(d);
            // The same network is stored twice, differing only in this leading byte.
            for (char kernels : {'\0', '\1'}) {
                std::ofstream out(dir + "/seed_" + std::to_string(n++) + ".bin", std::ios::binary);
                out.put(kernels);
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
        }
    return 0;
}
